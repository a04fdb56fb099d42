// The base and string library functions replaced so that nothing a cartridge
// can see depends on addresses or on Lua's per-state hash seed.
#pragma once

struct lua_State;

namespace quorlet::machine {

// Puts next and pairs (deterministic_pairs.cpp) into the base library table
// at `base_library`.
void install_deterministic_traversal(lua_State* L, int base_library);

// Puts tostring into the base library table and format into the string
// library table (address_text.cpp); either index may be 0 when that library
// is not open.
void install_address_text(lua_State* L, int base_library, int string_library);

// Pushes the text luaL_tolstring gives a value without __tostring that Lua
// would show by address ("table: 0x..."), with the address replaced by the
// object's stand-in (object_identity.hpp).
void push_identity_text(lua_State* L, int index);

}  // namespace quorlet::machine
