// The count hook that enforces the instruction budget on Lua code.
#pragma once

#include <cstdint>

struct lua_State;

namespace quorlet::machine {

// VM instructions between two runs of the hook; each run takes this many
// steps from the budget.
inline constexpr uint64_t kHookInterval = 1000;

// Installs the hook on `L`, whose budget must already be attached
// (attach_budget). Each run takes kHookInterval from the remaining budget, or
// raises "PICO-8 instruction budget exhausted" when fewer remain.
void install_count_hook(lua_State* L);

}  // namespace quorlet::machine
