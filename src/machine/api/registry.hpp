// The PICO-8 API as one registration table: the runtime installs each entry as
// a global C closure whose upvalue 1 is the MachineState (light userdata).
#pragma once

#include <span>

extern "C" {
#include <lua.h>
}

namespace quorlet::machine {

struct ApiFunction {
    const char* name;
    lua_CFunction function;
};

// All API globals in installation order (time/t share a function, as do sfx/music).
std::span<const ApiFunction> api_functions();

}  // namespace quorlet::machine
