// Replacements for the base, string and table library functions whose work is
// bounded neither by the memory cap nor by the count hook. Each behaves like
// Lua 5.4's own for every call that stays within the budget and charges the
// instruction budget (budget.hpp) for the work beyond a free allowance. Also
// the replacements that keep addresses and the hash seed out of sight
// (deterministic_functions.hpp): next, pairs, tostring and string.format.
#pragma once

struct lua_State;

namespace quorlet::machine {

// Replaces the functions in the already opened base, string and table
// libraries of `L` (and the string metatable's __index). Call before any
// cartridge code runs.
void install_hardened_libraries(lua_State* L);

}  // namespace quorlet::machine
