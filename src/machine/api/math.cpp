#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> math_api() { return {}; }

}  // namespace quorlet::machine
