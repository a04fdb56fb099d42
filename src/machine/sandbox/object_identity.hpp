// Stand-ins for the addresses of Lua objects that are the same in every run:
// an object in the machine's arena is known by its offset from the arena's
// base, a library function written in C (which lives in a shared library that
// moves from run to run) by its number among the library functions in name
// order. tostring, %p and the order of table keys use these, never addresses.
#pragma once

#include <cstdint>

struct lua_State;

namespace quorlet::machine {

// Library functions are numbered from here, in steps of 16, so that their
// stand-ins never meet an arena offset (the arena is far smaller).
inline constexpr uint64_t kBuiltinIdentityBase = 0xF0000000;

// Numbers every C function without upvalues found in the base, string and
// table libraries (and the iterator ipairs returns) in the order of their
// qualified names. Call once, after every replacement is in place.
void register_builtin_functions(lua_State* L);

// The stand-in for the object at `index`; 0 for a value without an address
// (nil, booleans, numbers). A value outside any arena that is not a registered
// function (possible only in a state without an arena) yields its address.
uint64_t object_identity(lua_State* L, int index);

// The number of the registered library function at `index`, or -1.
int64_t builtin_number(lua_State* L, int index);

}  // namespace quorlet::machine
