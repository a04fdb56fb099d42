#include "machine/api/groups.hpp"

namespace quorlet::machine {

std::span<const ApiFunction> input_api() { return {}; }

}  // namespace quorlet::machine
