#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> system_api() { return {}; }

}  // namespace quorlet::machine
