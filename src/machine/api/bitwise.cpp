// Bitwise functions on the low 32 bits of their integer arguments. Results are
// sign-extended to Lua integers, except lshr's, which is zero-extended.
#include <bit>
#include <cstdint>

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"

namespace quorlet::machine {
namespace {

uint32_t low_bits(lua_State* L, int index) { return static_cast<uint32_t>(arg_i64(L, index)); }

// Shift counts use their low five bits, negative counts included.
unsigned shift_count(lua_State* L, int index) { return static_cast<unsigned>(arg_i64(L, index) & 31); }

int push_signed(lua_State* L, uint32_t bits) {
    lua_pushinteger(L, static_cast<int32_t>(bits));
    return 1;
}

// Folds every argument into `start` with Op; no arguments give `start`.
template <uint32_t kStart, uint32_t (*Op)(uint32_t, uint32_t)>
int fold_bits(lua_State* L) {
    int count = lua_gettop(L);
    uint32_t result = kStart;
    for (int i = 1; i <= count; ++i) result = Op(result, low_bits(L, i));
    return push_signed(L, result);
}

uint32_t and_of(uint32_t a, uint32_t b) { return a & b; }
uint32_t or_of(uint32_t a, uint32_t b) { return a | b; }
uint32_t xor_of(uint32_t a, uint32_t b) { return a ^ b; }

}  // namespace

namespace level_zero {

int band(lua_State* L) { return fold_bits<0xFFFFFFFFu, and_of>(L); }

int bor(lua_State* L) { return fold_bits<0u, or_of>(L); }

int bxor(lua_State* L) { return fold_bits<0u, xor_of>(L); }

int bnot(lua_State* L) { return push_signed(L, ~low_bits(L, 1)); }

int shl(lua_State* L) {
    uint32_t x = low_bits(L, 1);
    return push_signed(L, x << shift_count(L, 2));
}

int shr(lua_State* L) {
    auto x = static_cast<int32_t>(low_bits(L, 1));
    return push_signed(L, static_cast<uint32_t>(x >> shift_count(L, 2)));
}

int lshr(lua_State* L) {
    uint32_t x = low_bits(L, 1);
    lua_pushinteger(L, x >> shift_count(L, 2));
    return 1;
}

int rotl(lua_State* L) {
    uint32_t x = low_bits(L, 1);
    return push_signed(L, std::rotl(x, static_cast<int>(shift_count(L, 2))));
}

int rotr(lua_State* L) {
    uint32_t x = low_bits(L, 1);
    return push_signed(L, std::rotr(x, static_cast<int>(shift_count(L, 2))));
}

}  // namespace level_zero

}  // namespace quorlet::machine
