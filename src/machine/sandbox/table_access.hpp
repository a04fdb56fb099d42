// How the table functions accept their table argument: a table, or any value
// whose metatable provides the metamethods the function needs.
#pragma once

extern "C" {
#include <lua.h>
}

namespace quorlet::machine {

enum TableUse : int {
    kTableRead = 1,
    kTableWrite = 2,
    kTableLength = 4,
};

// Raises "table expected" unless argument `arg` can be used as `uses` says.
void check_table_argument(lua_State* L, int arg, int uses);

// The length of argument `arg` (through __len), after checking it for `uses`.
lua_Integer table_argument_length(lua_State* L, int arg, int uses);

}  // namespace quorlet::machine
