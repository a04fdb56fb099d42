// Level 1's library functions written in Lua: the string and conversion
// functions, the table walkers a `yield` passes through (all, foreach), and the
// coroutine functions, defined as globals before the cartridge runs.
#pragma once

struct lua_State;

namespace quorlet::machine {

// Runs the prelude in `L`, which already holds the API (it wraps count, deli
// and rnd); a lua_CFunction, raising on failure, for a protected call.
int run_library_prelude(lua_State* L);

}  // namespace quorlet::machine
