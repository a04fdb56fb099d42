#include "machine/api/guarded.hpp"

#include <new>

extern "C" {
#include <lauxlib.h>
}

#include "machine/api/registry.hpp"

namespace quorlet::machine {

namespace {

// The registry is built when the API is installed, so looking it up here
// allocates nothing.
const char* registered_name(lua_CFunction function) {
    for (const ApiFunction& entry : api_functions()) {
        if (entry.function == function) return entry.name;
    }
    return nullptr;
}

const char* called_name(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name != nullptr) return ar.name;
    return "?";
}

}  // namespace

void raise_host_exception(lua_State* L, lua_CFunction function, const std::exception& failure) {
    const char* name = registered_name(function);
    if (name == nullptr) name = called_name(L);
    const char* reason = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? "out of memory" : failure.what();
    luaL_error(L, "PICO-8 %s: %s", name, reason);
    __builtin_unreachable();
}

}  // namespace quorlet::machine
