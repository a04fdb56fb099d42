// PlainLua over a Lua tree compiled inside namespace LUA_NAMESPACE, so that it
// links beside the machine's Lua; the object is named PLAIN_LUA_OBJECT.
#include "namespaced_lua_prelude.hpp"

#include <cstdio>
#include <cstdlib>

#include "plain_lua.hpp"

namespace LUA_NAMESPACE {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include "plain_lua.inc"
}  // namespace LUA_NAMESPACE

const PlainLua PLAIN_LUA_OBJECT{LUA_NAMESPACE::open_state, LUA_NAMESPACE::call_function,
                                LUA_NAMESPACE::count_instructions, LUA_NAMESPACE::close_state};
