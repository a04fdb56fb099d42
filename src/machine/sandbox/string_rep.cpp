// string.rep charged one step per copy. Copies of an empty string cost no
// memory, so without the charge string.rep("", 1e12) would spin for hours;
// they are charged all at once and never actually looped over.
#include <climits>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/sandbox/hardened_functions.hpp"
#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

namespace {

// Lua's limit on the length of a string.rep result.
constexpr size_t kMaxRepLength = INT_MAX;

}  // namespace

int hardened_rep(lua_State* L) {
    size_t length;
    size_t separator_length;
    const char* text = luaL_checklstring(L, 1, &length);
    lua_Integer count = luaL_checkinteger(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separator_length);
    if (count <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    size_t copies = static_cast<size_t>(count);
    size_t period = length + separator_length;
    if (period < length || period > kMaxRepLength / copies) {
        return luaL_error(L, "resulting string too large");
    }
    size_t total = copies * length + (copies - 1) * separator_length;
    StepMeter meter = start_meter(L);
    if (total == 0) {
        meter.tick(copies);
        meter.finish();
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, total);
    meter.tick(copies);
    meter.finish();
    // The result is the text and separator repeated, cut after the last
    // text: write one period, then double the written prefix.
    std::memcpy(out, text, length);
    size_t filled = length;
    if (filled < total) {
        std::memcpy(out + filled, separator, separator_length);
        filled += separator_length;
    }
    while (filled < total) {
        size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(out + filled, out, chunk);
        filled += chunk;
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

}  // namespace quorlet::machine
