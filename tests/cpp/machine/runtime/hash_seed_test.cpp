// The fixed string hash seed: set on a new state, Lua keeps working, and
// states made at different times and places lay out string keys alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "machine/runtime/hash_seed.hpp"
#include "machine/runtime/lua_memory.hpp"

namespace quorlet::machine {
namespace {

struct ArenaState {
    std::unique_ptr<LuaMemory> memory = std::make_unique<LuaMemory>();
    lua_State* L = lua_newstate(limited_allocate, memory.get());
    ~ArenaState() { lua_close(L); }
};

// The keys of a table of 60 string keys in the order of Lua's own next.
std::string raw_key_order(lua_State* L) {
    luaL_openlibs(L);
    if (luaL_dostring(L, "local t = {} for i = 1, 60 do t['key' .. i] = i end "
                         "for i = 1, 60, 3 do t['key' .. i] = nil end for i = 1, 20 do t['new' .. i] = i end "
                         "local out = {} for k in next, t do out[#out + 1] = k end "
                         "return table.concat(out, ' ') .. ' ' .. tostring(setmetatable({}, {__index = "
                         "function() return 'meta' end}).x)") != LUA_OK) {
        return std::string("error: ") + lua_tostring(L, -1);
    }
    return lua_tostring(L, -1);
}

TEST(HashSeed, IsFixedOnANewArenaState) {
    ArenaState state;
    EXPECT_TRUE(fix_hash_seed(state.L));
}

TEST(HashSeed, StatesLayOutStringKeysAlikeAndLuaStillWorks) {
    ArenaState first;
    ArenaState second;
    ASSERT_TRUE(fix_hash_seed(first.L));
    ASSERT_TRUE(fix_hash_seed(second.L));
    std::string order = raw_key_order(first.L);
    EXPECT_TRUE(order.ends_with(" meta")) << order;  // metamethod names still found
    EXPECT_EQ(order, raw_key_order(second.L));
    // With the seeds Lua draws itself, the orders differ.
    ArenaState unfixed;
    EXPECT_NE(raw_key_order(unfixed.L), order);
}

TEST(HashSeed, LeavesOtherStatesAlone) {
    lua_State* L = luaL_newstate();
    EXPECT_FALSE(fix_hash_seed(L));
    lua_close(L);
}

}  // namespace
}  // namespace quorlet::machine
