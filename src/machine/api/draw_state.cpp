#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> draw_state_api() { return {}; }

}  // namespace quorlet::machine
