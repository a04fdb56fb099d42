// Input, time, audio, the generator and the table budget across real machine
// frames. Cartridges record what they observe into user memory (0x4300 on),
// which read_state copies out after each frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {
namespace {

constexpr size_t kLog = 0x4300;

Pico8Machine make_machine(std::string code, uint64_t seed = 0, uint64_t budget = 10'000'000) {
    Cartridge cartridge;
    cartridge.code = std::move(code);
    auto machine = create_machine(cartridge, seed, budget);
    if (!machine) throw std::runtime_error(machine.error().message);
    return std::move(*machine);
}

std::vector<uint8_t> logged(const Pico8Machine& machine, size_t address, size_t count) {
    MachineState state = machine.read_state();
    return {state.ram.begin() + address, state.ram.begin() + address + count};
}

TEST(MachineFrames, ButtonsAndPressesAcrossFrames) {
    Pico8Machine machine = make_machine(R"(
n = 0
function _update()
  poke(0x4300 + n, (btn(0) and 1 or 0) + (btnp(0) and 2 or 0) + (btn(0, 1) and 4 or 0))
  n = n + 1
end)");
    // Held, held, released, held again, player 1's left only.
    for (int mask : {0x0001, 0x0001, 0x0000, 0x0001, 0x0100}) {
        machine.set_input_mask(static_cast<uint16_t>(mask));
        ASSERT_TRUE(machine.run_frame());
    }
    EXPECT_EQ(logged(machine, kLog, 5), (std::vector<uint8_t>{3, 1, 0, 3, 4}));
    EXPECT_EQ(machine.read_state().previous_input_mask, 0x0100);
}

// A failed frame does not copy its mask, so the next frame's presses compare
// against the last completed frame.
TEST(MachineFrames, FailedFrameKeepsThePreviousMask) {
    Pico8Machine machine = make_machine(R"(
n = 0
function _update()
  poke(0x4300 + n, btnp(0) and 1 or 0)
  n = n + 1
  if btn(1) then error('boom') end
end)");
    machine.set_input_mask(0x0000);
    ASSERT_TRUE(machine.run_frame());
    machine.set_input_mask(0x0003);
    EXPECT_FALSE(machine.run_frame());
    EXPECT_EQ(machine.read_state().previous_input_mask, 0x0000);
    machine.set_input_mask(0x0001);
    ASSERT_TRUE(machine.run_frame());
    EXPECT_EQ(logged(machine, kLog, 3), (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(machine.frame_counter(), 2u);
}

struct ClockCase {
    const char* name;
    const char* code;
    uint8_t rate;
};

class MachineClock : public ::testing::TestWithParam<ClockCase> {};

// time() is 0 while loading, in _init and in frame 0, then frame/rate in both
// callbacks of each frame; stat(1) agrees and stat(7) is the rate.
TEST_P(MachineClock, TimeFollowsTheFrameCounter) {
    const ClockCase& c = GetParam();
    Pico8Machine machine = make_machine(c.code);
    for (int i = 0; i < 90; ++i) ASSERT_TRUE(machine.run_frame());
    EXPECT_EQ(machine.callback_hz(), c.rate);
    EXPECT_EQ(logged(machine, 0x4200, 3), (std::vector<uint8_t>{1, 1, c.rate}));
    EXPECT_EQ(logged(machine, kLog, 90), std::vector<uint8_t>(90, 1));
    EXPECT_EQ(logged(machine, 0x4400, 90), std::vector<uint8_t>(90, 1));
    EXPECT_EQ(machine.read_state().ram[0x4500], 0) << "_update ran beside _update60";
}

constexpr char kClock30[] = R"(
poke(0x4200, time() == 0 and 1 or 0)
function _init() poke(0x4201, time() == 0 and 1 or 0) poke(0x4202, stat(7)) end
n = 0
function _update() poke(0x4300 + n, (time() == n / 30 and stat(1) == time()) and 1 or 0) end
function _draw() poke(0x4400 + n, t() == n / 30 and 1 or 0) n = n + 1 end)";

constexpr char kClock60[] = R"(
poke(0x4200, time() == 0 and 1 or 0)
function _init() poke(0x4201, time() == 0 and 1 or 0) poke(0x4202, stat(7)) end
n = 0
function _update() poke(0x4500, 1) end
function _update60() poke(0x4300 + n, (time() == n / 60 and stat(1) == time()) and 1 or 0) end
function _draw() poke(0x4400 + n, t() == n / 60 and 1 or 0) n = n + 1 end)";

INSTANTIATE_TEST_SUITE_P(Rates, MachineClock,
                         ::testing::Values(ClockCase{"thirty", kClock30, 30}, ClockCase{"sixty", kClock60, 60}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MachineFrames, AudioCallsAreCounted) {
    Pico8Machine machine = make_machine("sfx(1) function _update() sfx(0) music(-1) end");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(machine.run_frame());
    EXPECT_EQ(machine.read_state().audio_calls, 7u);
}

TEST(MachineFrames, GeneratorStartsFromTheMachineSeed) {
    EXPECT_EQ(make_machine("", 7).read_state().rng_state, 7 ^ kRngSeedMix);
    // One step from seed 0, taken while the program loads.
    EXPECT_EQ(make_machine("rnd()").read_state().rng_state, 0x2CEAEE21BF46BC00ull);
    EXPECT_EQ(make_machine("srand(1)", 99).read_state().rng_state, 0x9F861D6478BD642Full);
}

// Without the charge for shifted elements this frame would run for hours.
TEST(MachineFrames, FrontInsertionIntoAHugeTableExhaustsTheBudget) {
    Pico8Machine machine = make_machine(R"(
t = {} for i = 1, 50000 do t[i] = i end
function _update() for i = 1, 1e9 do add(t, i, 1) end end)");
    auto result = machine.run_frame();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("PICO-8 _update failed"), std::string::npos);
    EXPECT_NE(result.error().message.find("PICO-8 instruction budget exhausted"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(machine.frame_counter(), 0u);
}

}  // namespace
}  // namespace quorlet::machine
