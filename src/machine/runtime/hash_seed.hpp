// Gives a new Lua state a fixed string hash seed. Lua 5.4 draws the seed in
// lua_newstate from the clock and from addresses, and the seed decides where
// string keys sit in a table; with deleted keys it also decides when a table
// is rehashed, hence the sequence of allocations, hence every address (and the
// collector's pace) from then on. The seed is not reachable through Lua's
// API: this sets it in the state's private global record and rehashes the few
// strings the new state already holds. Every assumption about that record is
// checked first against values the API can confirm; if any fails, nothing is
// written and the state keeps Lua's seed.
#pragma once

#include <cstdint>

struct lua_State;

namespace quorlet::machine {

inline constexpr uint32_t kFixedHashSeed = 0x2545F491u;

// Call right after lua_newstate(limited_allocate, memory), before anything
// else runs in the state. True when the seed is now kFixedHashSeed.
bool fix_hash_seed(lua_State* L);

}  // namespace quorlet::machine
