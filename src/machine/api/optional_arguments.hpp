// Optional parameters: a missing argument and nil both take the fallback. Like
// the conversions they wrap, these may raise a Lua error.
#pragma once

#include <cstdint>

#include "machine/api/arguments.hpp"

namespace quorlet::machine {

inline int32_t opt_i32(lua_State* L, int index, int32_t fallback) {
    return arg_missing(L, index) ? fallback : arg_i32(L, index);
}

inline int64_t opt_i64(lua_State* L, int index, int64_t fallback) {
    return arg_missing(L, index) ? fallback : arg_i64(L, index);
}

inline bool opt_bool(lua_State* L, int index, bool fallback) {
    return arg_missing(L, index) ? fallback : arg_bool(L, index);
}

}  // namespace quorlet::machine
