#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> memory_api() { return {}; }

}  // namespace quorlet::machine
