#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> table_api() { return {}; }

}  // namespace quorlet::machine
