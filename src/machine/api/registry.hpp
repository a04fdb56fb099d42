// The PICO-8 API of each level: the runtime installs each entry as a global C
// closure whose upvalue 1 is the MachineState (light userdata).
#pragma once

#include <span>

#include "machine/state/compatibility_level.hpp"

extern "C" {
#include <lua.h>
}

namespace quorlet::machine {

struct ApiFunction {
    const char* name;
    lua_CFunction function;
};

// All API globals of a level that are C functions, in installation order
// (time/t share a function, as do sfx/music). Level 1 installs the same names,
// some with functions of its own, then the names only it has. Every name and
// what it is at each level: the table in registry.cpp.
std::span<const ApiFunction> api_functions(CompatibilityLevel level = CompatibilityLevel::headless_subset);

// The names level 1's prelude defines in Lua, with no C function of their own.
std::span<const char* const> prelude_defined_names();

}  // namespace quorlet::machine
