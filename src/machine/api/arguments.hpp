// Argument conversions of the API functions. Each raises a Lua error (longjmp)
// naming the Lua type and the target type, or "out of range": call them before
// any C++ object with a destructor exists in the calling function.
#pragma once

#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "machine/runtime/machine_state.hpp"

namespace quorlet::machine {

int32_t arg_i32(lua_State* L, int index);
int64_t arg_i64(lua_State* L, int index);
double arg_real(lua_State* L, int index);
bool arg_bool(lua_State* L, int index);  // Lua truthiness
bool arg_missing(lua_State* L, int index);  // none or nil

// The shared state of the running API closure (its upvalue 1).
SharedMachineState& api_state(lua_State* L);

}  // namespace quorlet::machine
