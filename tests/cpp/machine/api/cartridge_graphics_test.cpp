// Level 1's graphics functions inside a whole machine: each program runs as a
// cartridge at load, and its pictures are read from screen memory (stored
// colours) or from the frame a player sees. The draw state lives in memory,
// so the API and peek/poke must always agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../runtime/machine_fixture.hpp"

namespace quorlet::machine {
namespace {

using namespace testing_support;

Pico8Machine level_one(std::string code) {
    auto machine = create_machine(cartridge_with(std::move(code)), 0, kAmpleBudget, CompatibilityLevel::pico8);
    EXPECT_TRUE(machine.has_value()) << (machine ? "" : machine.error().message);
    if (!machine) std::abort();
    return std::move(*machine);
}

// The stored colours of the screen's top-left corner, one hex digit a pixel.
std::vector<std::string> picture(const Pico8Machine& m, size_t width, size_t height) {
    const MachineState s = m.read_state();
    std::vector<std::string> rows;
    for (size_t y = 0; y < height; ++y) {
        std::string row;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t byte = s.ram[0x6000 + y * 64 + x / 2];
            row += "0123456789abcdef"[(x & 1) ? byte >> 4 : byte & 0x0F];
        }
        rows.push_back(row);
    }
    return rows;
}

struct PictureCase {
    const char* name;
    const char* code;
    std::vector<std::string> rows;
};

void expect_pictures(const std::vector<PictureCase>& cases) {
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pico8Machine m = level_one(c.code);
        EXPECT_EQ(picture(m, c.rows[0].size(), c.rows.size()), c.rows);
    }
}

TEST(CartridgeGraphics, PointsLinesAndRectangles) {
    expect_pictures({
        {"pset through camera and draw palette; the colour becomes the pen",
         "camera(-2, -1) pal(7, 9) pset(0, 0, 7) pset(1, 1) pset(-0.5, -0.5, 3)",
         {"03000", "00900", "00090"}},
        {"a poked draw palette entry maps the colour", "poke(0x5f07, 0x1a) pset(0, 0, 7)", {"a0"}},
        {"line cut to the clip rectangle",
         "clip(1, 1, 3, 3) line(0, 0, 5, 5, 8)",
         {"00000", "08000", "00800", "00080", "00000"}},
        {"line continues from its end point; line() forgets it",
         "line(0, 0, 3, 0, 8) line(3, 2) line() line(0, 3, 2) line(0, 2)",
         {"8888", "0008", "2008", "2000"}},
        {"rect through camera and clip",
         "clip(0, 0, 4, 3) camera(1, 0) rect(1, 0, 5, 3, 12)",
         {"cccc", "c000", "c000", "0000"}},
        {"rectfill in a fill pattern with the colour's high nibble as second colour",
         "fillp(0x5a5a) rectfill(3, 3, 0, 0, 0x18)",
         {"8181", "1818", "8181", "1818"}},
        {"a transparent pattern leaves its 1 bits alone",
         "rectfill(0, 0, 3, 1, 2) fillp(0x5a5a.8) rectfill(0, 0, 3, 1, 8)",
         {"8282", "2828"}},
        {"a glyph constant is a pattern with its transparency bit",
         "rectfill(0, 0, 3, 1, 2) fillp(▤) rectfill(0, 0, 3, 1, 8)",
         {"8888", "2222"}},
        {"with 0x5f34 set a colour carries its own pattern",
         "poke(0x5f34, 1) rectfill(0, 0, 3, 1, 0x1018.a5a5)",
         {"1818", "8181"}},
        {"pal(table) maps several colours",
         "pal({[0] = 1, 2, 3}) rectfill(0, 0, 2, 0, 0) pset(1, 0, 1) pset(2, 0, 2)",
         {"123"}},
        {"cls clears, and resets the clip", "clip(0, 0, 1, 1) cls(3) pset(2, 0, 4)", {"3343"}},
    });
}

TEST(CartridgeGraphics, CirclesOvalsAndRoundedRectangles) {
    expect_pictures({
        {"circ", "circ(2, 2, 2, 7)", {"07770", "70007", "70007", "70007", "07770"}},
        {"circfill", "circfill(2, 2, 2, 7)", {"07770", "77777", "77777", "77777", "07770"}},
        {"circ of radius 0 is one pixel, radius 1 four",
         "circ(0, 0, 0, 5) circ(3, 1, 1, 6)",
         {"50060", "00606", "00060"}},
        {"circfill through camera and clip",
         "camera(-1, -1) clip(0, 0, 4, 3) circfill(1, 1, 1, 9)",
         {"0000", "0090", "0999", "0000"}},
        {"oval", "oval(0, 0, 6, 2, 7)", {"0777770", "7000007", "0777770"}},
        {"ovalfill through the draw palette, corners in any order",
         "pal(7, 11) ovalfill(6, 2, 0, 0, 7)",
         {"0bbbbb0", "bbbbbbb", "0bbbbb0"}},
        {"a thin oval keeps its tips", "ovalfill(0, 0, 1, 20, 4)", {"44", "44", "44"}},
        {"rrect", "rrect(0, 0, 6, 5, 1, 7)", {"077770", "700007", "700007", "700007", "077770"}},
        {"rrect of radius 0 is rect", "rrect(0, 0, 3, 3, 0, 7)", {"777", "707", "777"}},
        {"rrectfill in a fill pattern",
         "fillp(0x0f0f) rrectfill(0, 0, 6, 4, 1, 0x27)",
         {"077770", "222222", "777777", "022220"}},
        {"an empty rrect draws nothing", "rrectfill(0, 0, 0, 3, 0, 7) rrect(0, 0, 3, -1, 0, 7)", {"000"}},
    });
}

TEST(CartridgeGraphics, TheApiAndTheDrawStateInMemoryAgree) {
    struct Case {
        const char* name;
        const char* code;
        std::vector<double> expected;  // a, b, c, d, ...
    };
    const Case cases[] = {
        {"color returns the poked pen and resets it to 6", "poke(0x5f25, 9) a = color() b = @0x5f25", {9, 6}},
        {"color stores the whole byte", "color(0x1c) a = @0x5f25", {0x1c}},
        {"a drawing call's colour becomes the pen", "circ(0, 0, 1, 0x38) a = @0x5f25", {0x38}},
        {"camera writes signed words", "camera(-3, 300) a = %0x5f28 b = %0x5f2a", {-3, 300}},
        {"camera returns poked values", "poke2(0x5f28, -5) poke2(0x5f2a, 7) a, b = camera()", {-5, 7}},
        {"clip stores x0 y0 x1 y1",
         "clip(2, 3, 10, 200) a, b, c, d = @0x5f20, @0x5f21, @0x5f22, @0x5f23",
         {2, 3, 12, 128}},
        {"clip returns the previous rectangle and can cut to it",
         "clip(2, 3, 10, 20) a, b, c, d = clip(0, 0, 5, 5, true) e, f, g, h = @0x5f20, @0x5f21, @0x5f22, @0x5f23",
         {2, 3, 10, 20, 2, 3, 5, 5}},
        {"fillp stores pattern and flags and returns them",
         "fillp(0x33cc.8) a = %0x5f31 b = @0x5f33 c = fillp() d = fillp()",
         {0x33cc, 1, 0x33cc + 0.5, 0}},
        {"fillp of a glyph", "fillp(★) a = @0x5f31 b = @0x5f32 c = @0x5f33 d = ★", {0x5f, 0xb1, 1, -20128.5}},
        {"pal to a display colour 128+", "pal(3, 140, 1) a = @0x5f13", {140}},
        {"the secondary palette", "pal(3, 0x87, 2) a = @0x5f63", {0x87}},
        {"pal keeps the transparency bit", "pal(0, 5) a = @0x5f00 pal() b = @0x5f00 c = @0x5f13", {0x15, 0x10, 3}},
        {"palt bitfield and reset",
         "palt(0b1100000000000000) a = @0x5f00 b = @0x5f01 c = palt() d = @0x5f01",
         {0x10, 0x11, 0xc000, 0x01}},
        {"palt of one colour", "palt(0, false) palt(9, true) a = @0x5f00 b = @0x5f09", {0x00, 0x19}},
        {"cls homes the cursor", "poke(0x5f26, 9, 9) cls() a, b = @0x5f26, @0x5f27", {0, 0}},
        {"line keeps its end point",
         "line(1, 2, 30, -4) a, b, c = %0x5f3c, %0x5f3e, @0x5f35 line() d = @0x5f35",
         {30, -4, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pico8Machine m = level_one(c.code);
        std::vector<double> got;
        const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
        for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(global_number(m, names[i]));
        EXPECT_EQ(got, c.expected);
    }
}

// Cartridges pass false, nil or a table where a number goes (camera(shaking and
// rnd(2))): each reads as 0, where level 0 refuses it.
TEST(CartridgeGraphics, NonNumbersReadAsZero) {
    Pico8Machine m = level_one(
        "camera(5, 5) camera(false, {}) pset(true, 'x', 8) circfill(3, 2, {}, 9) pset(1, 0, nil)");
    // A nil colour is still the pen colour, which circfill left at 9.
    EXPECT_EQ(picture(m, 4, 3), (std::vector<std::string>{"8900", "0000", "0009"}));
    const MachineState s = m.read_state();
    EXPECT_EQ(s.camera_x, 0);
    EXPECT_EQ(s.camera_y, 0);
}

TEST(CartridgeGraphics, FramesShowDisplayColoursAbove127) {
    Pico8Machine m = level_one(
        "pal(1, 129, 1) pal(2, 0x9f, 1) pset(0, 0, 1) pset(1, 0, 2) pset(2, 0, 3) "
        "poke(0x5f13, 0x7e)");
    const std::vector<uint8_t> frame = m.frame_palette_indices();
    ASSERT_EQ(frame.size(), 128u * 128u);
    EXPECT_EQ((std::vector<uint8_t>(frame.begin(), frame.begin() + 4)), (std::vector<uint8_t>{17, 31, 14, 0}));
    // Bytes other than the display palette's own: colour 0 is entry 0.
    EXPECT_EQ(frame[5], 0);
}

TEST(CartridgeGraphics, FramesFollowTheScreenMode) {
    struct Case {
        int mode;
        int x, y, colour;  // frame pixel (x, y) shows `colour`
    };
    const Case cases[] = {
        {0, 0, 0, 1},       {0, 5, 2, 4},       {1, 1, 0, 1},     {1, 10, 2, 4},  {1, 127, 0, 0},
        {2, 5, 4, 4},       {2, 5, 5, 4},       {3, 11, 5, 4},    {5, 127, 0, 1}, {5, 122, 2, 4},
        {6, 0, 127, 1},     {7, 127, 127, 1},   {129, 127, 0, 1}, {129, 0, 0, 2}, {130, 0, 127, 1},
        {130, 0, 0, 3},     {131, 127, 127, 1}, {133, 127, 0, 1}, {133, 0, 0, 3}, {133, 125, 5, 4},
        {134, 127, 127, 1}, {135, 0, 127, 1},   {135, 0, 0, 2},   {4, 0, 0, 1},   {128, 127, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        Pico8Machine m = level_one("pset(0, 0, 1) pset(127, 0, 2) pset(0, 127, 3) pset(5, 2, 4) poke(0x5f2c, " +
                                   std::to_string(c.mode) + ")");
        const std::vector<uint8_t> frame = m.frame_palette_indices();
        EXPECT_EQ(frame[static_cast<size_t>(c.y * 128 + c.x)], c.colour);
        EXPECT_EQ(m.read_state().ram[0x6000], 0x01) << "the mode changes only what is shown";
    }
}

TEST(CartridgeGraphics, TheScreenCanBeRemapped) {
    Pico8Machine m = level_one("poke(0x5f55, 0x80) cls(2) pset(1, 0, 5) a = pget(1, 0)");
    const MachineState s = m.read_state();
    EXPECT_EQ(s.ram[0x8000], 0x52);
    EXPECT_EQ(s.ram[0x6000], 0x00);
    EXPECT_EQ(m.frame_palette_indices()[1], 5);
    EXPECT_EQ(global_number(m, "a"), 5);
}

TEST(CartridgeGraphics, SnapshotsReadTheDrawStateFromMemory) {
    Pico8Machine m = level_one(
        "pal(2, 3) palt(5, true) pal(4, 130, 1) clip(1, 2, 3, 4) camera(7, -8) color(0x1c) "
        "poke(0x5f0a, 0x1b)");
    const MachineState s = m.read_state();
    EXPECT_EQ(s.draw_palette[2], 3);
    EXPECT_EQ(s.draw_palette[10], 11);
    EXPECT_EQ(s.transparent, (std::array<bool, 16>{true, false, false, false, false, true, false, false, false, false,
                                                   true, false, false, false, false, false}));
    EXPECT_EQ(s.display_palette[4], 130);
    EXPECT_EQ((std::array{s.clip.x, s.clip.y, s.clip.width, s.clip.height}), (std::array{1, 2, 3, 4}));
    EXPECT_EQ(s.camera_x, 7);
    EXPECT_EQ(s.camera_y, -8);
    EXPECT_EQ(s.draw_color, 0x1c);
}

// Far-away shapes, huge radii and odd poked state: nothing is written outside
// the screen, and the calls finish.
TEST(CartridgeGraphics, ExtremeArgumentsStayOnTheScreen) {
    Pico8Machine m = level_one(
        "rectfill(0, 0, 127, 127, 1) circfill(64, 64, 2^31) circ(-2^40, 0, 2^30) oval(-2^30, -2^30, 2^30, 2^30) "
        "ovalfill(-70000, 0, 70000, 3) rrectfill(-2^30, -2^30, 2^31, 2^31, 2^30) rrect(0, 0, 2^30, 5, 2^30) "
        "line(-2^30, -2^30, 2^30, 2^30) camera(-32768, 32767) circfill(0, 0, 100) camera() "
        "poke(0x5f20, 100, 100, 20, 200) rectfill(0, 0, 127, 127, 5) clip() "
        "poke(0x5f55, 0xff) cls(9) pset(127, 127, 2) a = pget(127, 127) poke(0x5f55, 0x60) "
        "poke(0x5f2c, 255) pal(0, 2^31, 1) fillp(-1) circfill(3, 3, 3, 0x12) fillp(0/0) camera(0/0, 1/0)");
    const MachineState s = m.read_state();
    EXPECT_EQ(s.ram[0xE000], 0x99) << "0x5f55 = 0xff maps the screen to 0xE000";
    EXPECT_EQ(s.ram[0xFFFF], 0x29);
    EXPECT_EQ(global_number(m, "a"), 2);
    EXPECT_EQ(m.frame_palette_indices().size(), 128u * 128u);
}

TEST(CartridgeGraphics, DrawCallsAreCounted) {
    Pico8Machine m = level_one(
        "cls() pset(0, 0) line(0, 0, 1, 1) rect(0, 0, 1, 1) rectfill(0, 0, 1, 1) circ(0, 0, 1) "
        "circfill(0, 0, 1) oval(0, 0, 1, 1) ovalfill(0, 0, 1, 1) rrect(0, 0, 1, 1) "
        "rrectfill(0, 0, 1, 1) color(1) camera() clip() pal() palt() fillp() pget(0, 0)");
    EXPECT_EQ(m.call_counters().draw_calls, 11u);
}

}  // namespace
}  // namespace quorlet::machine
