// print records text instead of drawing it. Values are rendered by their Lua
// type alone: no metamethod runs, so nothing here can raise or re-enter Lua.
#include <mutex>
#include <new>

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/groups.hpp"
#include "machine/api/print_text.hpp"

namespace quorlet::machine {
namespace {

void add_value(lua_State* L, int index, PrintText& text) {
    switch (int type = lua_type(L, index)) {
    case LUA_TNIL:
        text.add_ascii("[nil]");
        break;
    case LUA_TBOOLEAN:
        text.add_ascii(lua_toboolean(L, index) ? "true" : "false");
        break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
            text.add_integer(lua_tointeger(L, index));
        } else {
            text.add_float(lua_tonumber(L, index));
        }
        break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);  // a string already: no conversion
        text.add_lua_string({bytes, length});
        break;
    }
    default:
        text.add_ascii("[");
        text.add_ascii(lua_typename(L, type));
        text.add_ascii("]");
        break;
    }
}

int api_print(lua_State* L) {
    // The text is built before the lock and without any object that needs
    // destruction; nothing in the building raises.
    PrintText text;
    int top = lua_gettop(L);
    for (int i = 1; i <= top && !text.full(); ++i) {
        if (i > 1) text.add_ascii("\t");
        add_value(L, i, text);
    }
    {
        SharedMachineState& shared = api_state(L);
        std::lock_guard guard(shared.lock);
        auto& log = shared.state.print_log;
        if (log.size() < kPrintLogLimit) {
            // An allocation failure drops the entry rather than letting a C++
            // exception cross the Lua frames.
            try {
                log.emplace_back(text.text());
            } catch (const std::bad_alloc&) {
            }
        }
    }
    lua_pushinteger(L, 0);
    return 1;
}

constexpr ApiFunction kPrintApi[] = {{"print", api_print}};

}  // namespace

std::span<const ApiFunction> print_api() { return kPrintApi; }

}  // namespace quorlet::machine
