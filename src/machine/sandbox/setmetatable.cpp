// setmetatable that never marks a table for finalization. Lua runs __gc
// metamethods with hooks switched off, so a finalizer escapes the count hook
// and with it the instruction budget: one endless __gc would hang the machine
// at the next collection or when the state closes. Lua marks an object for
// finalization only if its metatable has a __gc field when setmetatable runs,
// so the field is hidden for the duration of that call; the metatable keeps
// it, but no table set up here is ever finalized.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/sandbox/hardened_functions.hpp"

namespace quorlet::machine {

int hardened_setmetatable(lua_State* L) {
    int metatable_type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, metatable_type == LUA_TNIL || metatable_type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
        return luaL_error(L, "cannot change a protected metatable");
    }
    lua_settop(L, 2);
    bool hides_finalizer = false;
    if (metatable_type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        hides_finalizer = lua_rawget(L, 2) != LUA_TNIL;  // stack: t, mt, finalizer
        if (hides_finalizer) {
            lua_pushliteral(L, "__gc");
            lua_pushnil(L);
            lua_rawset(L, 2);  // clearing an existing key allocates nothing
        } else {
            lua_pop(L, 1);
        }
    }
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 1);
    if (hides_finalizer) {
        lua_pushliteral(L, "__gc");
        lua_rotate(L, -2, 1);  // stack: t, mt, "__gc", finalizer
        lua_rawset(L, 2);      // the emptied key is still there: no allocation
    }
    lua_settop(L, 1);
    return 1;
}

}  // namespace quorlet::machine
