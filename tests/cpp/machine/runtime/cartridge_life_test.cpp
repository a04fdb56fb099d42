// The life of a level 1 machine: programs driven by flip(), coroutines across
// frames, callbacks that overrun a frame, run(), stop(), btnp's repeat, and
// hostile programs ending each frame within the budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/state/budget.hpp"
#include "machine_fixture.hpp"

namespace quorlet::machine {
namespace {

using namespace testing_support;

Result<Pico8Machine> level_one(std::string code, uint64_t budget = kAmpleBudget) {
    return create_machine(cartridge_with(std::move(code)), 0, budget, CompatibilityLevel::pico8);
}

void run_frames(Pico8Machine& machine, int frames) {
    for (int i = 0; i < frames; ++i) {
        auto ran = machine.run_frame();
        ASSERT_TRUE(ran) << "frame " << i << ": " << ran.error().message;
    }
}

// Runs frames until the global `name` is set, at most `limit` of them; returns
// how many ran.
int frames_until_set(Pico8Machine& machine, const char* name, int limit = 100) {
    int frames = 0;
    while (global_type(machine, name) == LUA_TNIL && frames < limit) {
        auto ran = machine.run_frame();
        EXPECT_TRUE(ran) << "frame " << frames << ": " << ran.error().message;
        if (!ran) break;
        ++frames;
    }
    return frames;
}

// The shape of a program that draws a generation, flips, and loops forever.
TEST(CartridgeLife, TopLevelLoopAdvancesOneFlipPerFrame) {
    auto machine = level_one(
        "function _update() updates = 1 end\n"
        "n = 0\n"
        "while true do\n"
        "  n += 1\n"
        "  cls(n)\n"
        "  flip()\n"
        "end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_EQ(global_number(*machine, "n"), 1);
    run_frames(*machine, 3);
    EXPECT_EQ(global_number(*machine, "n"), 4);
    EXPECT_EQ(global_type(*machine, "updates"), LUA_TNIL);
    EXPECT_EQ(machine->frame_counter(), 3u);
}

TEST(CartridgeLife, CallbacksTakeOverWhenTheProgramReturns) {
    auto machine = level_one(
        "function _init() inits = (inits or 0) + 1 stage = 'init' flip() stage = 'after flip' end\n"
        "function _update() updates = (updates or 0) + 1 flip() updates += 10 end\n"
        "for i = 1, 2 do flip() end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    run_frames(*machine, 1);  // the second flip of the loop
    EXPECT_EQ(global_type(*machine, "inits"), LUA_TNIL);
    run_frames(*machine, 1);  // the loop ends; _init runs up to its flip
    EXPECT_EQ(global_number(*machine, "inits"), 1);
    EXPECT_EQ(global_type(*machine, "updates"), LUA_TNIL);
    run_frames(*machine, 1);  // _init ends, the callbacks run; flip in them does nothing
    EXPECT_EQ(global_number(*machine, "updates"), 11);
    run_frames(*machine, 1);
    EXPECT_EQ(global_number(*machine, "updates"), 22);
    EXPECT_EQ(global_number(*machine, "inits"), 1);
    EXPECT_EQ(machine->read_state().frame, 4u);
}

TEST(CartridgeLife, ProgramFailuresWhileFramesRunNameTheProgram) {
    auto machine = level_one("flip()\nlocal x = nil\nprint(x.y)\n");
    ASSERT_TRUE(machine) << machine.error().message;
    auto ran = machine->run_frame();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(starts_with(ran.error().message, "PICO-8 program failed: cartridge:3:")) << ran.error().message;
    EXPECT_EQ(machine->frame_counter(), 0u);
}

// PICO-8 drops frames rather than stopping a program that overruns one; the
// count is kept in frames, so the run stays deterministic.
TEST(CartridgeLife, AProgramThatOverrunsAFrameGoesOnInTheNext) {
    auto machine = level_one(
        "n = 0 for i = 1, 20000 do n += 1 end\n"
        "function _init() for i = 1, 20000 do n += 1 end inited = true end\n"
        "function _update() updates = (updates or 0) + 1 end\n",
        20'000);
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_LT(global_number(*machine, "n"), 20000);
    EXPECT_GT(frames_until_set(*machine, "updates"), 4);
    EXPECT_EQ(global_number(*machine, "n"), 40000);
    EXPECT_EQ(global_type(*machine, "inited"), LUA_TBOOLEAN);
    EXPECT_EQ(global_number(*machine, "updates"), 1);
}

TEST(CartridgeLife, CoroutinesRunAcrossFrames) {
    auto machine = level_one(
        "function _init() c = cocreate(function() for i = 1, 3 do v = i flip() yield() end end) end\n"
        "function _update() ok = coresume(c) status = costatus(c) end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    run_frames(*machine, 2);
    EXPECT_EQ(global_number(*machine, "v"), 2);
    run_frames(*machine, 2);
    EXPECT_EQ(global_number(*machine, "v"), 3);
    lua_State* L = Pico8MachineTestAccess::lua(*machine);
    lua_getglobal(L, "status");
    EXPECT_STREQ(lua_tostring(L, -1), "dead");
    lua_pop(L, 1);
}

TEST(CartridgeLife, RunRestartsKeepingCartridgeData) {
    auto machine = level_one(
        "kept = cartdata('quorlet_life')\n"
        "runs = dget(0) + 1\n"
        "dset(0, runs)\n"
        "scratch = peek(0x4300)\n"
        "poke(0x4300, 5)\n"
        "function _update() if runs < 3 then run() end end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_FALSE(machine->read_state().cartdata_from_earlier_run);
    run_frames(*machine, 4);
    EXPECT_EQ(global_number(*machine, "runs"), 3);
    EXPECT_EQ(global_number(*machine, "scratch"), 0);  // memory came back from the cartridge
    lua_State* L = Pico8MachineTestAccess::lua(*machine);
    lua_getglobal(L, "kept");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(machine->frame_counter(), 4u);
}

TEST(CartridgeLife, StopEndsTheRunWithoutAnError) {
    auto machine = level_one("function _update() n = (n or 0) + 1 if n == 2 then stop() n = 99 end end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    run_frames(*machine, 1);
    EXPECT_FALSE(machine->exited());
    run_frames(*machine, 1);
    EXPECT_TRUE(machine->exited());
    EXPECT_EQ(global_number(*machine, "n"), 2);

    auto at_load = level_one("stop() reached = true");
    ASSERT_TRUE(at_load) << at_load.error().message;
    EXPECT_TRUE(at_load->exited());
    EXPECT_EQ(global_type(*at_load, "reached"), LUA_TNIL);
}

TEST(CartridgeLife, UpdateSixtyRunsAtSixtyHertz) {
    auto machine = level_one("function _update60() n = (n or 0) + 1 now = time() rate = stat(7) end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    run_frames(*machine, 61);
    EXPECT_EQ(machine->callback_hz(), 60u);
    EXPECT_EQ(global_number(*machine, "n"), 61);
    EXPECT_EQ(global_number(*machine, "now"), 1);
    EXPECT_EQ(global_number(*machine, "rate"), 60);
}

// Frames (from the press) on which btnp(0) is true while button 0 is held.
std::vector<int> repeats(const std::string& setup, const char* update, int frames) {
    auto machine = level_one(setup + "function " + update +
                             "() if btnp(0) then add(hits, frame) end frame += 1 end\n"
                             "hits = {} frame = 0\n");
    EXPECT_TRUE(machine) << machine.error().message;
    if (!machine) return {};
    machine->set_input_mask(1);
    for (int i = 0; i < frames; ++i) EXPECT_TRUE(machine->run_frame());
    lua_State* L = Pico8MachineTestAccess::lua(*machine);
    std::vector<int> hits;
    lua_getglobal(L, "hits");
    for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TNUMBER; ++i) {
        hits.push_back(static_cast<int>(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return hits;
}

TEST(CartridgeLife, BtnpRepeatsAfterItsDelay) {
    EXPECT_EQ(repeats("", "_update", 30), (std::vector<int>{0, 15, 19, 23, 27}));
    EXPECT_EQ(repeats("", "_update60", 50), (std::vector<int>{0, 30, 38, 46}));
    EXPECT_EQ(repeats("poke(0x5f5c, 2) poke(0x5f5d, 1)\n", "_update", 5), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(repeats("poke(0x5f5c, 255)\n", "_update", 40), (std::vector<int>{0}));
}

// A cycle of _update and _draw that needs more than a frame's budget goes on
// in the next frame; until _draw returns the frame shows the last one drawn.
TEST(CartridgeLife, CallbacksThatOverrunAFrameGoOnInTheNext) {
    auto machine = level_one(
        "updates, draws = 0, 0\n"
        "function _update() updates += 1 for i = 1, 12000 do end end\n"
        "function _draw() for i = 1, 12000 do end draws += 1 cls(draws) end\n",
        20'000);
    ASSERT_TRUE(machine) << machine.error().message;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(machine->run_frame()) << "frame " << frame;
        const int draws = static_cast<int>(global_number(*machine, "draws"));
        const int updates = static_cast<int>(global_number(*machine, "updates"));
        ASSERT_TRUE(updates == draws || updates == draws + 1) << updates << " updates, " << draws << " draws";
        EXPECT_EQ(machine->frame_palette_indices()[0], draws % 16) << "frame " << frame;
    }
    EXPECT_EQ(machine->frame_counter(), 40u);
    EXPECT_EQ(global_number(*machine, "draws"), 20);  // two frames a cycle: every other one is dropped
}

// Hostile callbacks never hang a frame: each ends when its budget does, and
// the callback goes on in the next.
TEST(CartridgeLife, HostileCallbacksEndEachFrameWithinTheBudget) {
    struct Case {
        const char* name;
        const char* program;
    };
    const Case cases[] = {
        {"a loop that never ends", "function _update() while true do end end"},
        {"a coroutine that never yields",
         "function _update() local c = cocreate(function() while true do end end) while true do coresume(c) end end"},
        {"foreach over a table that grows",
         "function _update() local t = {1} foreach(t, function(v) add(t, v) end) end"},
        {"all over a table that grows", "function _update() local t = {1} for v in all(t) do add(t, v) end end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = level_one(std::string(c.program) + "\nfunction _draw() drawn = true end\n", 200'000);
        ASSERT_TRUE(machine) << machine.error().message;
        run_frames(*machine, 3);
        EXPECT_EQ(machine->frame_counter(), 3u);
        EXPECT_EQ(global_type(*machine, "drawn"), LUA_TNIL);
    }
}

// A coroutine that runs out of the frame's budget pauses with its resumer and
// goes on in the next frame: the cartridge sees one coresume that succeeded.
TEST(CartridgeLife, ACoroutineThatOverrunsAFrameGoesOnInTheNext) {
    auto machine = level_one(
        "function _init() c = cocreate(function(a) local n = a for i = 1, 50000 do n += 1 end "
        "result = n local b = yield(n) finished = b end) end\n"
        "function _update() updates = (updates or 0) + 1 resumes = (resumes or 0) + 1 "
        "ok, value = coresume(c, 7) end\n",
        20'000);
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_GT(frames_until_set(*machine, "result"), 3);
    EXPECT_EQ(global_number(*machine, "result"), 50007);
    EXPECT_EQ(global_number(*machine, "updates"), 1);  // one cycle, paused in its coresume
    EXPECT_EQ(global_type(*machine, "ok"), LUA_TBOOLEAN);
    EXPECT_EQ(global_number(*machine, "value"), 50007);
    run_frames(*machine, 1);  // the next resume passes 7 in as yield's result
    EXPECT_EQ(global_number(*machine, "finished"), 7);

    // Nested: the pause passes through every coresume up to the frame loop.
    auto nested = level_one(
        "function _init() outer = cocreate(function() local inner = cocreate(function() local n = 0 "
        "for i = 1, 50000 do n += 1 end return n end) inner_ok, result = coresume(inner) end) end\n"
        "function _update() outer_ok = coresume(outer) end\n",
        20'000);
    ASSERT_TRUE(nested) << nested.error().message;
    run_frames(*nested, 30);
    EXPECT_EQ(global_number(*nested, "result"), 50000);
    EXPECT_EQ(global_type(*nested, "inner_ok"), LUA_TBOOLEAN);
}

TEST(CartridgeLife, AYieldOutsideACoroutineFailsTheCallback) {
    auto machine = level_one("function _update() yield() end\n");
    ASSERT_TRUE(machine) << machine.error().message;
    auto ran = machine->run_frame();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(starts_with(ran.error().message, "PICO-8 _update failed: attempt to yield from outside a coroutine"))
        << ran.error().message;
}

}  // namespace
}  // namespace quorlet::machine
