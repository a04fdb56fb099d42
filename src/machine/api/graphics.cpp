#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> graphics_api() { return {}; }

}  // namespace quorlet::machine
