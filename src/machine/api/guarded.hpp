// Keeps C++ exceptions from crossing Lua frames. Lua, compiled as C++, raises
// its errors by throwing, and its protected calls catch everything: a foreign
// exception that reached one would end the call with a status Lua does not
// define and no message. Each API function is installed as guarded<F>, which
// turns a std::exception escaping F into a Lua error and lets Lua's own
// (which is not a std::exception) pass untouched.
#pragma once

#include <exception>

extern "C" {
#include <lua.h>
}

namespace quorlet::machine {

// Raises "PICO-8 {name}: out of memory" for std::bad_alloc, else "PICO-8
// {name}: {what()}". The name is the one `function` is registered under in
// the API, else the name it was called by, else "?".
[[noreturn]] void raise_host_exception(lua_State* L, lua_CFunction function, const std::exception& failure);

template <lua_CFunction F>
int guarded(lua_State* L) {
    try {
        return F(L);
    } catch (const std::exception& failure) {
        raise_host_exception(L, guarded<F>, failure);
    }
}

}  // namespace quorlet::machine
