// The library functions install_hardened_libraries puts in place of Lua's.
#pragma once

struct lua_State;

namespace quorlet::machine {

// string library
int hardened_find(lua_State* L);
int hardened_match(lua_State* L);
int hardened_gmatch(lua_State* L);
int hardened_gsub(lua_State* L);
int hardened_rep(lua_State* L);

// table library
int hardened_concat(lua_State* L);
int hardened_insert(lua_State* L);
int hardened_remove(lua_State* L);
int hardened_move(lua_State* L);
int hardened_unpack(lua_State* L);
int hardened_sort(lua_State* L);

// base library
int hardened_setmetatable(lua_State* L);

}  // namespace quorlet::machine
