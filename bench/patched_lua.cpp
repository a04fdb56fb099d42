// PlainLua over the machine's Lua: Debian's patches and the project's.
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "plain_lua.hpp"

#include "plain_lua.inc"

const PlainLua kPatchedLua{open_state, call_function, count_instructions, close_state};
