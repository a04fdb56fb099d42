#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> bitwise_api() { return {}; }

}  // namespace quorlet::machine
