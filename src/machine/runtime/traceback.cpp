#include "machine/runtime/traceback.hpp"

#include <cstring>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace quorlet::machine {

namespace {

// Levels shown before and after the gap of a very deep stack.
constexpr int kLevelsBeforeGap = 10;
constexpr int kLevelsAfterGap = 11;

std::string_view string_at(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return {text, length};
}

// A name found for the function: the module's key and, unless the module
// itself is the function, the field's key (stack indices; 0 for none).
struct NameSlots {
    int module;
    int field;
};

// Whether the name (module, field) at the top two slots sorts before `best`.
bool sorts_before(lua_State* L, int module, int field, const NameSlots& best, bool have_best) {
    if (!have_best) return true;
    std::string_view a = string_at(L, module);
    std::string_view b = string_at(L, best.module);
    if (a != b) return a < b;
    if (field == 0 || best.field == 0) return field == 0 && best.field != 0;
    return string_at(L, field) < string_at(L, best.field);
}

// Pushes the name of the function on the stack top as luaL_traceback finds it
// (a key of the loaded-modules table, or "module.key" one level down, without
// the "_G." prefix), the least one bytewise; pushes nothing and returns false
// when there is none. Leaves the function in place.
bool push_global_function_name(lua_State* L) {
    int function = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    int loaded = lua_gettop(L);
    lua_pushnil(L);  // best module key
    lua_pushnil(L);  // best field key
    NameSlots best{loaded + 1, loaded + 2};
    bool found = false;
    lua_pushnil(L);
    while (lua_next(L, loaded) != 0) {
        int module_key = lua_gettop(L) - 1;
        if (lua_type(L, module_key) == LUA_TSTRING) {
            if (lua_rawequal(L, -1, function)) {
                if (sorts_before(L, module_key, 0, best, found)) {
                    lua_copy(L, module_key, best.module);
                    best.field = 0;
                    found = true;
                }
            } else if (lua_type(L, -1) == LUA_TTABLE) {
                int module = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, module) != 0) {
                    if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, function) &&
                        sorts_before(L, module_key, lua_gettop(L) - 1, best, found)) {
                        lua_copy(L, module_key, best.module);
                        best.field = loaded + 2;
                        lua_copy(L, -2, best.field);
                        found = true;
                    }
                    lua_pop(L, 1);
                }
            }
        }
        lua_pop(L, 1);
    }
    if (!found) {
        lua_settop(L, function);
        return false;
    }
    if (best.field == 0) {
        lua_pushvalue(L, best.module);
    } else if (string_at(L, best.module) == LUA_GNAME) {
        lua_pushvalue(L, best.field);
    } else {
        lua_pushfstring(L, "%s.%s", lua_tostring(L, best.module), lua_tostring(L, best.field));
    }
    lua_replace(L, loaded);
    lua_settop(L, loaded);
    return true;
}

void push_function_name(lua_State* L, lua_State* L1, lua_Debug* ar) {
    lua_getinfo(L1, "f", ar);
    if (L1 != L) lua_xmove(L1, L, 1);
    bool named = push_global_function_name(L);
    if (named) {
        lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
        lua_replace(L, -3);
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);  // the function
    if (*ar->namewhat != '\0') {
        lua_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, "main chunk");
    } else if (*ar->what != 'C') {
        lua_pushfstring(L, "function <%s:%d>", ar->short_src, ar->linedefined);
    } else {
        lua_pushliteral(L, "?");
    }
}

int last_level(lua_State* L) {
    lua_Debug ar;
    int low = 1;
    int high = 1;
    while (lua_getstack(L, high, &ar)) {
        low = high;
        high *= 2;
    }
    while (low < high) {
        int middle = (low + high) / 2;
        if (lua_getstack(L, middle, &ar)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return high - 1;
}

}  // namespace

void push_traceback(lua_State* L, lua_State* L1, const char* message, int level) {
    luaL_Buffer buffer;
    lua_Debug ar;
    int last = last_level(L1);
    int shown_before_gap = last - level > kLevelsBeforeGap + kLevelsAfterGap ? kLevelsBeforeGap : -1;
    luaL_buffinit(L, &buffer);
    if (message != nullptr) {
        luaL_addstring(&buffer, message);
        luaL_addchar(&buffer, '\n');
    }
    luaL_addstring(&buffer, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        if (shown_before_gap-- == 0) {
            int skipped = last - level - kLevelsAfterGap + 1;
            lua_pushfstring(L, "\n\t...\t(skipping %d levels)", skipped);
            luaL_addvalue(&buffer);
            level += skipped;
            continue;
        }
        lua_getinfo(L1, "Slnt", &ar);
        if (ar.currentline <= 0) {
            lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
        } else {
            lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
        }
        luaL_addvalue(&buffer);
        push_function_name(L, L1, &ar);
        luaL_addvalue(&buffer);
        if (ar.istailcall) luaL_addstring(&buffer, "\n\t(...tail calls...)");
    }
    luaL_pushresult(&buffer);
}

}  // namespace quorlet::machine
