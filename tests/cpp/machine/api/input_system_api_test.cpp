// btn/btnp on given masks, time and stat from the frame counter, and the
// audio call counter. The same behaviour across real frames is tested through
// the machine in machine_frames_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "evaluate.hpp"
#include "harness.hpp"

namespace quorlet::machine::testing {
namespace {

struct ButtonCase {
    uint16_t held;
    uint16_t previous;
    const char* expression;
    const char* type;   // "boolean" or "integer"
    lua_Integer value;  // the integer, or 0/1 for a boolean
};

class Buttons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(Buttons, Result) {
    const ButtonCase& c = GetParam();
    ApiHarness h;
    h.state().input_mask = c.held;
    h.state().previous_input_mask = c.previous;
    Evaluated r = evaluate(h, c.expression);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.type, c.type);
    if (r.type == "boolean") {
        EXPECT_EQ(r.boolean, c.value != 0);
    } else {
        EXPECT_EQ(r.integer, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Buttons,
    ::testing::Values(
        ButtonCase{0x0001, 0, "btn(0)", "boolean", 1}, ButtonCase{0x0000, 0, "btn(0)", "boolean", 0},
        ButtonCase{0x0020, 0, "btn(5)", "boolean", 1}, ButtonCase{0x0100, 0, "btn(0, 1)", "boolean", 1},
        ButtonCase{0x0001, 0, "btn(0, 1)", "boolean", 0}, ButtonCase{0x2000, 0, "btn(5, 1)", "boolean", 1},
        ButtonCase{0x0002, 0, "btn(1, nil)", "boolean", 1}, ButtonCase{0x0002, 0, "btn(1.9)", "boolean", 1},
        ButtonCase{0x0002, 0, "btn('1')", "boolean", 1},
        // Bits 6, 7, 14 and 15 and players other than 0 and 1 are never tested.
        ButtonCase{0xFFFF, 0, "btn(6)", "boolean", 0}, ButtonCase{0xFFFF, 0, "btn(7)", "boolean", 0},
        ButtonCase{0xFFFF, 0, "btn(0, 2)", "boolean", 0}, ButtonCase{0xFFFF, 0, "btn(-1)", "boolean", 0},
        ButtonCase{0xFFFF, 0, "btn(0, -1)", "boolean", 0}, ButtonCase{0xFFFF, 0, "btn(8)", "boolean", 0},
        ButtonCase{0xFFFF, 0, "btn(2^40)", "boolean", 0},
        // Without a button: the whole mask, the never-tested bits included.
        ButtonCase{0xC0C1, 0, "btn()", "integer", 0xC0C1}, ButtonCase{0x0301, 0, "btn(nil, 1)", "integer", 0x0301},
        ButtonCase{0xFFFF, 0xFFFF, "btn()", "integer", 0xFFFF},
        // Pressed: held now, not held at the end of the previous frame.
        ButtonCase{0x0001, 0x0000, "btnp(0)", "boolean", 1}, ButtonCase{0x0001, 0x0001, "btnp(0)", "boolean", 0},
        ButtonCase{0x0000, 0x0001, "btnp(0)", "boolean", 0}, ButtonCase{0x0100, 0x0001, "btnp(0, 1)", "boolean", 1},
        ButtonCase{0x0F0F, 0x0503, "btnp()", "integer", 0x0A0C}, ButtonCase{0x0000, 0xFFFF, "btnp()", "integer", 0},
        ButtonCase{0xFFFF, 0x0000, "btnp(6)", "boolean", 0}));

TEST(Buttons, ArgumentsThatDoNotConvertRaise) {
    ApiHarness h;
    for (const char* call : {"btn('x')", "btn({})", "btnp(0, {})", "btn(0, 'p')", "btnp(1/0)"}) {
        EXPECT_NE(h.run(call), "") << call;
    }
}

struct ClockCase {
    uint64_t frame;
    uint32_t callback_hz;
    const char* expression;
    double expected;
};

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, FloatFromTheFrameCounter) {
    const ClockCase& c = GetParam();
    ApiHarness h;
    h.state().frame = c.frame;
    h.state().callback_hz = c.callback_hz;
    Evaluated r = evaluate(h, c.expression);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.type, "float");
    EXPECT_EQ(r.number, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Clock,
    ::testing::Values(
        ClockCase{0, 30, "time()", 0.0}, ClockCase{45, 30, "time()", 1.5}, ClockCase{45, 60, "time()", 0.75},
        ClockCase{1, 30, "t()", 1.0 / 30}, ClockCase{1, 60, "t('ignored', {})", 1.0 / 60},
        ClockCase{std::numeric_limits<uint64_t>::max(), 30, "time()", 18446744073709551615.0 / 30},
        ClockCase{0, 30, "stat(7)", 30.0}, ClockCase{9, 60, "stat(7)", 60.0}, ClockCase{9, 60, "stat('7')", 60.0},
        ClockCase{90, 30, "stat(1)", 3.0}, ClockCase{90, 60, "stat(1.5)", 1.5}, ClockCase{90, 30, "stat(0)", 0.0},
        ClockCase{90, 30, "stat(-1)", 0.0}, ClockCase{90, 30, "stat(2^40)", 0.0}, ClockCase{90, 30, "stat(8)", 0.0}));

// The C function behind two globals, or null when one is not a C function.
lua_CFunction c_function_of(ApiHarness& h, const char* global) {
    return h.with_global(global, [&] { return lua_tocfunction(h.lua(), -1); });
}

TEST(Clock, TimeAndTAreOneFunction) {
    ApiHarness h;
    EXPECT_NE(c_function_of(h, "time"), nullptr);
    EXPECT_EQ(c_function_of(h, "time"), c_function_of(h, "t"));
}

TEST(Clock, StatNeedsItsArgument) {
    ApiHarness h;
    for (const char* call : {"stat()", "stat(nil)", "stat({})", "stat('seven')"}) {
        EXPECT_NE(h.run(call), "") << call;
    }
}

TEST(Audio, EachCallCountsOnceAndReturnsNothing) {
    ApiHarness h;
    ASSERT_EQ(h.run("a = select('#', sfx(0)) b = select('#', music(-1)) sfx() music({}, 'x', nil, 3)"), "");
    EXPECT_EQ(h.integer("a"), 0);
    EXPECT_EQ(h.integer("b"), 0);
    EXPECT_EQ(c_function_of(h, "sfx"), c_function_of(h, "music"));
    EXPECT_EQ(h.state().audio_calls, 4u);
}

TEST(Audio, CounterOverflowRaisesAndKeepsTheMaximum) {
    ApiHarness h;
    h.state().audio_calls = std::numeric_limits<uint64_t>::max() - 1;
    EXPECT_EQ(h.run("sfx(0)"), "");
    std::string error = h.run("music(0)");
    EXPECT_NE(error.find("audio_calls counter overflow"), std::string::npos) << error;
    EXPECT_EQ(h.state().audio_calls, std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace quorlet::machine::testing
