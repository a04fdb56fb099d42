// Lua's stack traceback, in the text luaL_traceback writes, with one change:
// a function reachable under several global or library names is named by the
// least of them, where luaL_traceback takes whichever its walk of the globals
// meets first, an order that depends on the state's hash seed.
#pragma once

struct lua_State;

namespace quorlet::machine {

// Pushes `message` (if not null), a line feed and the traceback of `L1` from
// `level` on, onto `L`.
void push_traceback(lua_State* L, lua_State* L1, const char* message, int level);

}  // namespace quorlet::machine
