#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> print_api() { return {}; }

}  // namespace quorlet::machine
