// Reading one global for a tool without touching the machine's future: a
// lookup by name would intern the name, and a call would take a call record,
// both allocations that move the collector's pace. Walking the globals table
// with lua_next allocates nothing, runs no metamethod and cannot raise.
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {
namespace {

GlobalValue value_at_top(lua_State* L) {
    switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN: return lua_toboolean(L, -1) != 0;
        case LUA_TNUMBER: return static_cast<double>(lua_tonumber(L, -1));
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            return std::string(text, length);
        }
        default: return std::monostate{};
    }
}

bool key_is(lua_State* L, std::string_view name) {
    if (lua_type(L, -2) != LUA_TSTRING) return false;  // converting a number key would allocate
    size_t length = 0;
    const char* key = lua_tolstring(L, -2, &length);
    return length == name.size() && std::memcmp(key, name.data(), length) == 0;
}

}  // namespace

GlobalValue Pico8Machine::global_value(std::string_view name) const {
    lua_State* L = moment_->lua;
    const int top = lua_gettop(L);
    GlobalValue value;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (key_is(L, name)) {
            value = value_at_top(L);
            break;
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return value;
}

}  // namespace quorlet::machine
