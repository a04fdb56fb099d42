// Argument conversions of the level-1 drawing functions. Numbers there are
// PICO-8 numbers: a coordinate is the floor of its value (pset(-0.5, 0)
// plots x = -1), and a colour is read from its 16.16 bit pattern. Like the
// conversions they build on, these raise a Lua error for a value that is not
// a number; nil and a missing argument take the fallback.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/surface.hpp"
#include "machine/fixed_point.hpp"

namespace quorlet::machine {

// Floor, saturating at the 32-bit range; NaN reads as 0.
inline int32_t coordinate_arg(lua_State* L, int index, int32_t fallback = 0) {
    if (arg_missing(L, index)) return fallback;
    int exact = 0;
    lua_Integer integer = lua_tointegerx(L, index, &exact);
    if (exact) return saturate_i32(integer);
    double value = arg_real(L, index);
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::clamp(std::floor(value), double{INT32_MIN}, double{INT32_MAX}));
}

// The value times 65536, floored and wrapped to 32 bits: integer part in the
// high half, fraction in the low half, as PICO-8 stores a number.
inline uint32_t fixed_bits_arg(lua_State* L, int index, uint32_t fallback = 0) {
    if (arg_missing(L, index)) return fallback;
    int exact = 0;
    lua_Integer integer = lua_tointegerx(L, index, &exact);
    if (exact) return fixed_from_integer(integer);
    return fixed_floored(arg_real(L, index));
}

// The colour argument of a drawing call, read but not yet applied.
struct PenArgument {
    bool given = false;
    uint32_t bits = 0;  // 16.16
};

inline PenArgument pen_arg(lua_State* L, int index) {
    if (arg_missing(L, index)) return {};
    return PenArgument{true, fixed_bits_arg(L, index)};
}

}  // namespace quorlet::machine
