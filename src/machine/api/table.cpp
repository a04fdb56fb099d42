// add, deli and count on the array part of a Lua table, with raw access only
// (metatables are never consulted). Shifting elements is charged to the
// instruction budget beyond a free allowance per call, so inserting at the
// front of a huge table in a loop cannot hang the machine.
#include <cstdint>

extern "C" {
#include <lauxlib.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"
#include "machine/state/budget.hpp"

namespace quorlet::machine {
namespace {

// Charges `moves` element moves beyond the free allowance; raises when the
// budget runs out, before the table has been touched.
void charge_moves(lua_State* L, uint64_t moves) {
    if (moves > kFreeStepsPerCall) charge_or_raise(L, moves - kFreeStepsPerCall);
}

lua_Integer raw_length(lua_State* L) { return static_cast<lua_Integer>(lua_rawlen(L, 1)); }

// The optional position at `index`, or `fallback` when missing; never below 1.
lua_Integer position_arg(lua_State* L, int index, lua_Integer fallback) {
    lua_Integer p = arg_missing(L, index) ? fallback : arg_i64(L, index);
    return p < 1 ? 1 : p;
}

}  // namespace

namespace level_zero {

// add(t, v [, i]): inserts v at i (default: after the last element) and returns v.
int add(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer n = raw_length(L);
    lua_Integer p = position_arg(L, 3, n + 1);
    lua_settop(L, 2);  // t, v
    if (p <= n) {
        charge_moves(L, static_cast<uint64_t>(n - p + 1));
        for (lua_Integer k = n; k >= p; --k) {
            lua_rawgeti(L, 1, k);
            lua_rawseti(L, 1, k + 1);
        }
    }
    lua_pushvalue(L, 2);
    lua_rawseti(L, 1, p);
    return 1;
}

// deli(t [, i]): removes element i (default: the last) and returns it, closing
// the gap; a position past the end changes nothing and returns nil.
int deli(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer n = raw_length(L);
    lua_Integer p = position_arg(L, 2, n);
    lua_settop(L, 1);  // t
    if (p > n) {
        lua_pushnil(L);
        return 1;
    }
    charge_moves(L, static_cast<uint64_t>(n - p));
    lua_rawgeti(L, 1, p);  // the removed value, returned below
    for (lua_Integer k = p; k < n; ++k) {
        lua_rawgeti(L, 1, k + 1);
        lua_rawseti(L, 1, k);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, n);
    return 1;
}

// count(t [, v]): the raw length (a border); v is ignored. The length is found
// by a logarithmic search, so there is nothing to charge.
int count(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushinteger(L, raw_length(L));
    return 1;
}

}  // namespace level_zero

}  // namespace quorlet::machine
