// Bitwise functions at level 1: the same operations as the language's own
// operators there, on the 32-bit pattern of each value times 65536, so that
// fractions take part (band(0x0.8, 0x0.8) is 0.5). The Lua state's dialect
// arithmetic does the work, so the functions and the operators cannot
// disagree. A missing or nil operand is 0.
extern "C" {
#include <lua.h>
}

#include "machine/api/pico8/pico8_functions.hpp"

namespace quorlet::machine {
namespace {

// Leaves operand `index` of `count` arguments on the top of the stack: nil
// and absent become 0; anything else is left for the arithmetic to accept or
// refuse.
void push_operand(lua_State* L, int index, int count) {
    if (index > count || lua_isnil(L, index)) {
        lua_pushnumber(L, 0);
    } else {
        lua_pushvalue(L, index);
    }
}

template <int kOperation>
int binary(lua_State* L) {
    const int count = lua_gettop(L);
    push_operand(L, 1, count);
    push_operand(L, 2, count);
    lua_arith(L, kOperation);
    return 1;
}

}  // namespace

namespace pico8 {

int band(lua_State* L) { return binary<LUA_OPBAND>(L); }

int bor(lua_State* L) { return binary<LUA_OPBOR>(L); }

int bxor(lua_State* L) { return binary<LUA_OPBXOR>(L); }

int bnot(lua_State* L) {
    push_operand(L, 1, lua_gettop(L));
    lua_arith(L, LUA_OPBNOT);
    return 1;
}

int shl(lua_State* L) { return binary<LUA_OPSHL>(L); }

int shr(lua_State* L) { return binary<LUA_OPSHR>(L); }

int lshr(lua_State* L) { return binary<LUA_OPLSHR>(L); }

int rotl(lua_State* L) { return binary<LUA_OPROTL>(L); }

int rotr(lua_State* L) { return binary<LUA_OPROTR>(L); }

}  // namespace pico8

}  // namespace quorlet::machine
