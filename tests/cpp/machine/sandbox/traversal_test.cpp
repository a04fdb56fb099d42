// next and pairs: the order of keys, Lua's rules for changing a table during
// a traversal, its errors, __pairs, many traversals at once, and the cost.
#include <gtest/gtest.h>

#include <string>

#include "lua_pair.hpp"
#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {
namespace {

using namespace sandbox_testing;

class Traversal : public ::testing::Test {
protected:
    lua_State* L = open_state(true);
    ~Traversal() override { lua_close(L); }
    std::string run(const std::string& code) { return run_chunk(L, code); }
};

// Collects "k=v" of a traversal into one string.
const std::string kWalk =
    "local function walk(t) local out = {} for k, v in pairs(t) do out[#out + 1] = tostring(k) .. '=' .. "
    "tostring(v) end return table.concat(out, ' ') end\n";

TEST_F(Traversal, VisitsKeysInTheFixedOrder) {
    struct {
        const char* table;
        const char* expected;
    } cases[] = {
        {"{}", ""},
        {"{'a', 'b', 'c'}", "1=a 2=b 3=c"},
        {"{[3] = 'c', [1] = 'a', [2] = 'b'}", "1=a 2=b 3=c"},
        {"{[10] = 1, [2] = 2, [7] = 3}", "2=2 7=3 10=1"},
        {"{[-5] = 1, [0] = 2, [1] = 3, [math and 0 or -100] = 4}", "1=3 -100=4 -5=1 0=2"},
        {"{[1.5] = 1, [-0.5] = 2, [1/0] = 3, [-1/0] = 4, [2] = 5}", "2=5 -inf=4 -0.5=2 1.5=1 inf=3"},
        {"{b = 1, a = 2, ab = 3, B = 4, [''] = 6}", "=6 B=4 a=2 ab=3 b=1"},
        {"{[true] = 1, [false] = 2, x = 3, [1] = 4}", "1=4 x=3 false=2 true=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(kWalk + "return walk(" + c.table + ")"), "str:\"" + std::string(c.expected) + "\"") << c.table;
    }
    // Strings compare bytewise, a zero byte included.
    std::string zero_key = run(kWalk + "return walk({b = 1, ['a\\0'] = 2, ab = 3, a = 4, ['\\255'] = 5})");
    EXPECT_EQ(zero_key, std::string("str:\"a=4 a") + '\0' + "=2 ab=3 b=1 \xff=5\"");
}

TEST_F(Traversal, NextFollowsTheSameOrderFromAnyKey) {
    EXPECT_EQ(run("local t = {c = 1, a = 2, b = 3, [2] = 4} return next(t)"), "int:2, int:4");
    EXPECT_EQ(run("local t = {c = 1, a = 2, b = 3, [2] = 4} return next(t, 'a')"), "str:\"b\", int:3");
    EXPECT_EQ(run("local t = {c = 1, a = 2, b = 3, [2] = 4} return next(t, 'c')"), "nil");
    EXPECT_EQ(run("local t = {c = 1, a = 2} return next(t, 'c'), next(t, 'a'), next(t)"),
              "nil, str:\"c\", str:\"a\", int:2");
    EXPECT_EQ(run("return next({})"), "nil");
    EXPECT_EQ(run("return next({5, 6}, 1)"), "int:2, int:6");
}

TEST_F(Traversal, RejectsWhatLuaRejects) {
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return next({a = 1}, 'b')", "error: invalid key to 'next'"},
        {"return next({1, 2, 3}, 7)", "error: invalid key to 'next'"},
        {"return next({a = 1}, 0/0)", "error: invalid key to 'next'"},
        {"return next(1)", "error: case:1: bad argument #1 to 'next' (table expected, got number)"},
        {"for k in pairs(5) do end", "error: case:1: bad argument #1 to 'for iterator' (table expected, got number)"},
        {"return pairs()", "error: case:1: bad argument #1 to 'pairs' (value expected)"},
    };
    lua_State* stock = open_state(false);
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
        EXPECT_EQ(run_chunk(stock, c.code), c.expected) << "stock Lua: " << c.code;
    }
    lua_close(stock);
}

TEST_F(Traversal, ChangesDuringATraversalBehaveAsInLua) {
    // Clearing the current field, clearing a field still to come, assigning to
    // existing fields: all allowed, and seen as they happen.
    EXPECT_EQ(run(kWalk + "local t = {a = 1, b = 2, c = 3, d = 4} local seen = {} "
                          "for k, v in pairs(t) do seen[#seen + 1] = k .. v t[k] = nil if k == 'a' then t.c = nil "
                          "t.d = 40 end end return table.concat(seen, ' '), walk(t)"),
              "str:\"a1 b2 d40\", str:\"\"");
    EXPECT_EQ(run("local t = {} for i = 1, 100 do t['k' .. i] = i end local n = 0 "
                  "for k, v in pairs(t) do n = n + v t[k] = nil end return n, next(t)"),
              "int:5050, nil");
    // Keys added during a traversal (left undefined by Lua) never break the
    // walk: pairs walks the keys it found when called, next finds them all.
    EXPECT_EQ(run("local t = {a = 1, c = 3} local n = 0 for k in pairs(t) do n = n + 1 "
                  "if k == 'a' then t.b = 2 t.d = 4 end end return n"),
              "int:2");
    EXPECT_EQ(run("local t = {a = 1, c = 3} local n = 0 for k in next, t do n = n + 1 "
                  "if k == 'a' then t.b = 2 t.d = 4 end end return n"),
              "int:4");
}

TEST_F(Traversal, ManyTraversalsAtOnceStayCorrect) {
    // Twelve interleaved traversals: more than are remembered at once.
    EXPECT_EQ(run("local ts, its, out = {}, {}, {} "
                  "for i = 1, 12 do ts[i] = {} for j = 1, 20 do ts[i]['k' .. j] = j end end "
                  "for i = 1, 12 do out[i] = 0 end "
                  "for step = 1, 20 do for i = 1, 12 do local k, v = next(ts[i], its[i]) its[i] = k "
                  "out[i] = out[i] + v end end "
                  "for i = 1, 12 do if out[i] ~= 210 or next(ts[i], its[i]) ~= nil then return i end end "
                  "return 'ok'"),
              "str:\"ok\"");
    // A nested traversal of the same table.
    EXPECT_EQ(run("local t = {x = 1, y = 2, z = 3} local n = 0 "
                  "for a in pairs(t) do for b in pairs(t) do n = n + 1 end end return n"),
              "int:9");
}

TEST_F(Traversal, PairsHonoursPairsMetamethods) {
    EXPECT_EQ(run("local t = setmetatable({}, {__pairs = function(self) return function(_, k) "
                  "if not k then return 1, 'one' end end, self, nil end}) "
                  "local out = {} for k, v in pairs(t) do out[#out + 1] = k .. v end return table.concat(out)"),
              "str:\"1one\"");
    EXPECT_EQ(run("local t = {} local f, s, c = pairs(t) return s == t, c"), "true, nil");
    EXPECT_EQ(run("local f = pairs(5) return f == next"), "true");
}

// Through a machine: sorting a table's keys is charged to the budget beyond
// the free allowance; walking an array part costs nothing beyond the loop.
TEST(TraversalBudget, SortingIsChargedAndArrayPartsAreFree) {
    struct {
        const char* key;
        bool within_budget;
    } cases[] = {{"i", true}, {"i + 0.5", false}};
    for (const auto& c : cases) {
        Cartridge cartridge;
        cartridge.code = std::string("big = {} for i = 1, 10000 do big[") + c.key + "] = i end\n" +
                         "function _update() local n = 0 for k, v in pairs(big) do n = n + 1 end end";
        auto machine = create_machine(cartridge, 0, 100'000);
        ASSERT_TRUE(machine) << machine.error().message;
        auto frame = machine->run_frame();
        EXPECT_EQ(static_cast<bool>(frame), c.within_budget) << c.key;
        if (!frame) {
            EXPECT_NE(frame.error().message.find(kBudgetExhausted), std::string::npos) << frame.error().message;
        }
    }
    // A small table's traversals cost only their instructions: an endless
    // loop of them ends by the count hook alone.
    Cartridge small;
    small.code = "t = {a = 1, b = 2, c = 3}\nfunction _update() for i = 1, 1e9 do for k in pairs(t) do end end end";
    auto machine = create_machine(small, 0, 300'000);
    ASSERT_TRUE(machine) << machine.error().message;
    auto frame = machine->run_frame();
    ASSERT_FALSE(frame);
    EXPECT_NE(frame.error().message.find(kBudgetExhausted), std::string::npos) << frame.error().message;
}

// Near the memory limit there is no room to sort: the traversal falls back to
// scanning for each next key and still visits every key in order.
TEST(TraversalMemory, ATraversalWithoutRoomToSortStillWorks) {
    Cartridge cartridge;
    cartridge.code =
        "t = {} for i = 1, 2000 do t['k' .. i] = i end\n"
        "frame = 0\n"
        "function _update() frame = frame + 1\n"
        "  if frame == 1 then while true do head = {head, 'x' .. #t} end end\n"
        "  for i = 1, 20 do head = head[1] end\n"  // room for calls, not for a sort
        "  local n, last = 0, ''\n"
        "  for k, v in pairs(t) do if k <= last then error('out of order') end n = n + v last = k end\n"
        "  print(n, last)\n"
        "end\n"
        "function _draw() end";  // its name is interned before memory runs out
    auto machine = create_machine(cartridge, 0, 100'000'000);
    ASSERT_TRUE(machine) << machine.error().message;
    auto filled = machine->run_frame();
    ASSERT_FALSE(filled);
    ASSERT_NE(filled.error().message.find("not enough memory"), std::string::npos) << filled.error().message;
    auto walked = machine->run_frame();
    ASSERT_TRUE(walked) << walked.error().message;
    MachineState state = machine->read_state();
    ASSERT_EQ(state.print_log.size(), 1u);
    EXPECT_EQ(state.print_log[0], "2001000\tk999");
}

}  // namespace
}  // namespace quorlet::machine
