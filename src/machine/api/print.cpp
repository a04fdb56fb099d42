// print records text instead of drawing it. Values are rendered by their Lua
// type alone: no metamethod runs, so nothing here can re-enter Lua.

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"
#include "machine/api/pico8/library_groups.hpp"
#include "machine/api/print_log.hpp"
#include "machine/api/print_text.hpp"

namespace quorlet::machine {
namespace {

// Level 0 reads strings as UTF-8; level 1 as P8SCII.
template <bool kP8scii>
void add_value(lua_State* L, int index, PrintText& text) {
    switch (int type = lua_type(L, index)) {
        case LUA_TNIL: text.add_ascii("[nil]"); break;
        case LUA_TBOOLEAN: text.add_ascii(lua_toboolean(L, index) ? "true" : "false"); break;
        case LUA_TNUMBER:
            if (lua_isinteger(L, index)) {
                text.add_integer(lua_tointeger(L, index));
            } else if constexpr (kP8scii) {
                text.add_pico8_number(lua_tonumber(L, index));
            } else {
                text.add_float(lua_tonumber(L, index));
            }
            break;
        case LUA_TSTRING: {
            size_t length = 0;
            const char* bytes = lua_tolstring(L, index, &length);  // a string already: no conversion
            if constexpr (kP8scii) {
                text.add_p8scii_string({bytes, length});
            } else {
                text.add_lua_string({bytes, length});
            }
            break;
        }
        default:
            text.add_ascii("[");
            text.add_ascii(lua_typename(L, type));
            text.add_ascii("]");
            break;
    }
}

template <bool kP8scii>
void append_print_log(lua_State* L) {
    PrintText text;
    int top = lua_gettop(L);
    for (int i = 1; i <= top && !text.full(); ++i) {
        if (i > 1) text.add_ascii("\t");
        add_value<kP8scii>(L, i, text);
    }
    auto& log = api_state(L).print_log;
    log.append(text.text());
}

}  // namespace

namespace level_zero {

int print(lua_State* L) {
    append_print_log<false>(L);
    lua_pushinteger(L, 0);
    return 1;
}

}  // namespace level_zero

void log_print_arguments(lua_State* L, bool p8scii) {
    if (p8scii) {
        append_print_log<true>(L);
    } else {
        append_print_log<false>(L);
    }
}

void add_pico8_print_value(lua_State* L, int index, PrintText& text) { add_value<true>(L, index, text); }

}  // namespace quorlet::machine
