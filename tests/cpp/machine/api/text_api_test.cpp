// Level 1's print and cursor: metrics, control codes, glyph pictures, the
// custom font at 0x5600, scrolling at the cursor and the print log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "machine/api/pico8/font_glyphs.hpp"
#include "machine/runtime/pico8_machine.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::machine::testing {
namespace {

// A harness whose globals are level 1's functions, with draw memory as a
// level-1 machine starts and snippets read in the PICO-8 language (so "\^w"
// is P8SCII code 6 followed by 'w').
class TextHarness : public ApiHarness {
public:
    TextHarness() {
        lua_setpico8(lua(), 1);
        for (const ApiFunction& f : api_functions(CompatibilityLevel::pico8)) {
            lua_pushlightuserdata(lua(), &state());
            lua_pushcclosure(lua(), f.function, 1);
            lua_setglobal(lua(), f.name);
        }
        reset_draw_memory(state().ram);
        reset_hardware_memory(state().ram);
    }

    // Screen pixels of a w x h region as rows of hex digits.
    std::vector<std::string> region(int x, int y, int w, int h) const {
        std::vector<std::string> rows;
        for (int row = y; row < y + h; ++row) {
            std::string line;
            for (int column = x; column < x + w; ++column) line += "0123456789abcdef"[pixel(column, row)];
            rows.push_back(line);
        }
        return rows;
    }
};

TEST(TextPrint, MetricsAndCursor) {
    struct Case {
        const char* code;  // sets r, and leaves the cursor in 0x5F26/0x5F27
        lua_Integer r, cursor_x, cursor_y;
    };
    const Case cases[] = {
        {"r = print('abc', 10, 20)", 22, 10, 26},
        {"r = print('ab')", 8, 0, 6},
        {"print('x') r = print('ab')", 8, 0, 12},
        {"cursor(7, 9) r = print('ab')", 15, 7, 15},
        {"r = print('\\128a', 0, 0)", 12, 0, 6},  // wide glyphs advance 8
        {"r = print('a\\nbcd', 5, 0)", 17, 5, 12},  // the widest line
        {"r = print('ab\\0cd', 0, 0)", 8, 8, 0},    // \0 stops and keeps the cursor on the line
        {"r = print('', 3, 4)", 3, 3, 10},
        {"r = print(123, 0, 0)", 12, 0, 6},
        {"r = print(2.5, 0, 0)", 12, 0, 6},
        {"r = print('a', -8, 0)", -4, 248, 6},  // the cursor is a byte
        {"r = print('a', 1.75, 2.5)", 5, 1, 8},  // coordinates floor
        {"poke(0x5f28, 5) r = print('ab', 0, 0)", 8, 0, 6},  // the camera moves pixels, not metrics
        {"r = print('a\\tb', 0, 0)", 20, 0, 6},
        {"r = print('\\^s5a\\tb', 0, 0)", 9, 0, 6},
        {"r = print('ab\\bc', 0, 0)", 8, 0, 6},
        {"r = print('ab\\rc', 0, 0)", 8, 0, 6},
        {"r = print('\\*3ab', 0, 0)", 16, 0, 6},
        {"r = print('\\-ka', 0, 0)", 8, 0, 6},     // k is 20: 4 right
        {"r = print('\\|ka', 0, 0)", 4, 0, 10},    // 4 down
        {"r = print('\\+kka', 0, 0)", 8, 0, 10},
        {"r = print('\\^wab', 0, 0)", 16, 0, 6},
        {"r = print('\\^tab', 0, 0)", 8, 0, 12},
        {"r = print('\\^pab', 0, 0)", 16, 0, 12},
        {"r = print('\\^w\\^-wab', 0, 0)", 8, 0, 6},
        {"r = print('\\^x5\\^y7ab', 0, 0)", 10, 0, 7},
        {"r = print('\\^r2abc', 0, 0)", 8, 0, 12},  // wraps at 8
        {"r = print('\\^j23a', 0, 0)", 12, 0, 18},
        {"r = print('\\^c1ab', 9, 9)", 8, 0, 6},    // clears and homes
        {"r = print('a\\^hb\\nc', 0, 0)", 8, 4, 12},  // home moves to after a
        {"r = print('\\a12\\nb', 0, 0)", 4, 0, 12},  // audio is skipped
    };
    for (const Case& c : cases) {
        TextHarness h;
        ASSERT_EQ(h.run(c.code), "") << c.code;
        EXPECT_EQ(h.integer("r"), c.r) << c.code;
        EXPECT_EQ(h.state().ram[kCursorXAddress], c.cursor_x) << c.code;
        EXPECT_EQ(h.state().ram[kCursorYAddress], c.cursor_y) << c.code;
    }
}

TEST(TextPrint, ColourArgumentsAndPen) {
    struct Case {
        const char* code;
        int pen;          // 0x5F25 afterwards
        int pixel_colour;  // at (0, 0): every glyph here inks its top-left pixel
    };
    const Case cases[] = {
        {"print('e', 0, 0)", 6, 6},
        {"print('e', 3)", 3, 3},
        {"print('e', 0, 0, 9)", 9, 9},
        {"print('e', 0, 0, 25)", 25, 9},  // the low nibble draws
        {"cursor(0, 0, 12) print('e')", 12, 12},
        {"print('\\f8e', 0, 0)", 8, 8},   // \f stays as the pen colour
        {"poke(0x5f07, 8) print('e', 0, 0, 7)", 7, 8},  // through the draw palette
    };
    for (const Case& c : cases) {
        TextHarness h;
        ASSERT_EQ(h.run(c.code), "") << c.code;
        EXPECT_EQ(h.state().ram[kPenColourAddress], c.pen) << c.code;
        EXPECT_EQ(h.pixel(0, 0), c.pixel_colour) << c.code;
    }
}

TEST(TextPrint, DrawsWhereTheScreenIsMapped) {
    TextHarness h;
    ASSERT_EQ(h.run("poke(0x5f55, 0) print('l', 0, 0, 7)"), "");
    EXPECT_EQ(h.state().ram[0x0000], 0x07);  // the sprite sheet took the pixel
    EXPECT_EQ(h.pixel(0, 0), 0);
    // A mapping counts in steps of 0x2000, so the screen never runs past the end of memory.
    ASSERT_EQ(h.run("poke(0x5f55, 0xff) cursor(0, 127) print('l', 7) print('\\^c1')"), "");
    EXPECT_EQ(h.state().ram[0xE000], 0x11);
    EXPECT_EQ(h.state().ram[0xFFFF], 0x11);
    EXPECT_EQ(h.pixel(0, 0), 0);
}

TEST(TextPrint, CursorReturnsNothing) {
    TextHarness h;
    ASSERT_EQ(h.run("r = select('#', cursor(1, 2))"), "");
    EXPECT_EQ(h.integer("r"), 0);
}

TEST(TextPrint, Pictures) {
    struct Case {
        const char* code;
        int x, y, w, h;
        std::vector<std::string> picture;
    };
    const Case cases[] = {
        {"print('a', 1, 1, 7)", 0, 0, 5, 7, {"00000", "00700", "07070", "07770", "07070", "07070", "00000"}},
        {"print('A', 0, 0, 7)", 0, 0, 3, 5, {"000", "070", "707", "777", "707"}},  // small capital
        {"print('0o', 0, 0, 7)", 0, 0, 7, 5, {"0700777", "7070707", "7070707", "7070707", "0700777"}},
        {"print('\\#2i', 1, 1, 7)", 0, 0, 5, 7, {"22222", "27772", "22722", "22722", "22722", "27772", "22222"}},
        {"print('\\#2\\^-bi', 1, 1, 7)", 0, 0, 5, 7, {"00000", "07772", "02722", "02722", "02722", "07772", "02222"}},
        {"print('\\^ii', 0, 0, 7)", 0, 0, 4, 6, {"0007", "7077", "7077", "7077", "0007", "7777"}},
        {"print('\\^wl', 0, 0, 7)", 0, 0, 7, 2, {"7700000", "7700000"}},
        {"print('\\^t\\^=l', 0, 0, 7)", 0, 8, 7, 2, {"7770000", "0000000"}},
        {"poke(0x5f28, 255, 255, 255, 255) print('l', 0, 0, 7)", 0, 0, 3, 3, {"000", "070", "070"}},  // camera -1, -1
        {"poke(0x5f20, 1, 0, 2, 128) print('l', 0, 0, 7)", 0, 4, 3, 1, {"070"}},  // the clip keeps column 1
        {"print('\\^:0102040810204080', 0, 0, 7)", 0, 0, 8, 2, {"70000000", "07000000"}},
        {"print('\\128', 0, 0, 7)",
         0,
         0,
         8,
         6,
         {"77777770", "77777770", "77777770", "77777770", "77777770", "00000000"}},
    };
    for (const Case& c : cases) {
        TextHarness h;
        ASSERT_EQ(h.run(c.code), "") << c.code;
        EXPECT_EQ(h.region(c.x, c.y, c.w, c.h), c.picture) << c.code;
    }
}

TEST(TextPrint, EveryPrintableCodeHasInkAndTheRightCellWidth) {
    // A glyph outside its cell would touch the neighbour's spacing column.
    for (int code = 0x10; code < 0x100; ++code) {
        if (code == ' ') continue;
        const GlyphBitmap& g = builtin_glyphs()[static_cast<size_t>(code)];
        unsigned ink = 0;
        for (uint8_t row : g.rows) ink |= row;
        EXPECT_NE(ink, 0u) << code;
        const auto width = static_cast<unsigned>(code < kFirstWideCode ? kNarrowGlyphWidth : kWideGlyphWidth);
        EXPECT_EQ(ink >> width, 0u) << code;
    }
}

TEST(TextPrint, CustomFontIsDrawnFromMemory) {
    struct Case {
        const char* setup;
        const char* text;
        lua_Integer r;
        int cursor_y;
        std::vector<std::string> picture;  // 10 x 3 from (0, 0)
    };
    // Header: advance 5 below 0x80, 9 above, line height 8. Glyph 'a' has
    // bit 0 (leftmost) in row 0, bits 1 and 7 in row 1 (all 8 columns draw,
    // past the advance) and bit 2 in row 2.
    const std::string font = "poke(0x5600, 5, 9, 8) poke(0x5600 + 0x61 * 8, 0x01, 0x82, 0x04) ";
    const Case cases[] = {
        {"poke(0x5f58, 0x81)", "aa", 10, 8, {"1000010000", "0100001100", "0010000100"}},
        {"", "\\14aa", 10, 8, {"1000010000", "0100001100", "0010000100"}},
        {"poke(0x5f58, 0x80)", "aa", 8, 6, {"0100010000", "1010101000", "1110111000"}},  // bit 0 clear: built-in
        {"poke(0x5603, 1, 1)", "\\14a", 5, 8, {"0000000000", "0100000000", "0010000010"}},  // draw offsets
        // 'a' is code 0x61, adjustment index 81: the high nibble of 0x5630.
        // 0xf: advance 5 - 1, one pixel lower.
        {"poke(0x5605, 1) poke(0x5630, 0xf0)", "\\14aa", 8, 8, {"0000000000", "1000100000", "0100010100"}},
    };
    for (const Case& c : cases) {
        TextHarness h;
        ASSERT_EQ(h.run(font + c.setup + " r = print('" + c.text + "', 0, 0, 1)"), "") << c.setup;
        EXPECT_EQ(h.integer("r"), c.r) << c.setup;
        EXPECT_EQ(h.region(0, 0, 10, 3), c.picture) << c.setup;
        EXPECT_EQ(h.state().ram[kCursorYAddress], c.cursor_y) << c.setup;
    }
}

TEST(TextPrint, PrintingAtTheCursorScrollsTheScreen) {
    TextHarness h;
    // A marker at (0, 10); the cursor near the bottom.
    ASSERT_EQ(h.run("poke(0x6000 + 10 * 64, 9) cursor(0, 126) print('l', 7)"), "");
    EXPECT_EQ(h.pixel(0, 6), 9);  // scrolled up by 4, so the line fits
    EXPECT_EQ(h.pixel(0, 10), 0);
    EXPECT_EQ(h.pixel(0, 122), 7);
    EXPECT_EQ(h.state().ram[kCursorYAddress], 128);
    ASSERT_EQ(h.run("print('l')"), "");
    EXPECT_EQ(h.pixel(0, 0), 9);
    EXPECT_EQ(h.pixel(0, 116), 7);
    EXPECT_EQ(h.pixel(0, 122), 7);
    EXPECT_EQ(h.state().ram[kCursorYAddress], 128);
    // Text at a position never scrolls.
    ASSERT_EQ(h.run("print('l', 0, 126)"), "");
    EXPECT_EQ(h.pixel(0, 0), 9);
    EXPECT_EQ(h.pixel(0, 126), 7);
}

// Control characters leave the machine as program text writes them: \f as ᶜ.
TEST(TextPrint, TextStillReachesThePrintLog) {
    TextHarness h;
    ASSERT_EQ(h.run("print('hi', 1, 2, 3) print(4) print('\\f8ok\\0')"), "");
    EXPECT_EQ(h.state().print_log.lines(),
              (std::vector<std::string>{"hi\t1\t2\t3", "4", "\u1D9C8ok" + std::string(1, '\0')}));
    EXPECT_EQ(h.pixel(1, 3), 3);  // 'h' at (1, 2) has ink in its second row
}

TEST(TextPrint, PokeCommandsWriteMemory) {
    TextHarness h;
    ASSERT_EQ(h.run("print('\\^@43000002xyz', 0, 0) r = print('\\^!4310ab', 0, 0)"), "");
    EXPECT_EQ(h.state().ram[0x4300], 'x');
    EXPECT_EQ(h.state().ram[0x4301], 'y');
    EXPECT_EQ(h.state().ram[0x4302], 0);
    EXPECT_EQ(h.state().ram[0x4310], 'a');
    EXPECT_EQ(h.state().ram[0x4311], 'b');
    EXPECT_EQ(h.integer("r"), 0);
}

TEST(TextPrint, ArgumentErrorsChangeNothing) {
    TextHarness h;
    EXPECT_NE(h.run("print('a', {}, 0)"), "");
    EXPECT_NE(h.run("cursor('x')"), "");
    EXPECT_EQ(h.state().ram[kCursorYAddress], 0);
    EXPECT_TRUE(h.state().print_log.empty());
}

// A cartridge at level 1: its source is read in the PICO-8 language, so the
// P8SCII escapes reach print, and the frame shows what it drew.
TEST(TextPrint, CartridgeFramesShowTheirText) {
    Cartridge cartridge;
    cartridge.code = "function _draw() cls() print('\\^wl', 0, 0, 8) print('l') end";
    auto machine = create_machine(cartridge, 0, 10'000'000, CompatibilityLevel::pico8);
    ASSERT_TRUE(machine.has_value()) << machine.error().message;
    ASSERT_TRUE(machine->run_frame().has_value());
    const std::vector<uint8_t> frame = machine->frame_palette_indices();
    ASSERT_EQ(frame.size(), 128u * 128u);
    EXPECT_EQ(frame[0], 8);
    EXPECT_EQ(frame[1], 8);  // wide
    EXPECT_EQ(frame[2], 0);
    EXPECT_EQ(frame[6 * 128], 8);  // the second print, one line down, in the pen colour
    EXPECT_EQ(frame[6 * 128 + 1], 0);
    EXPECT_EQ(machine->read_state().print_log.lines(), (std::vector<std::string>{"\u2076wl\t0\t0\t8", "l"}));
}

}  // namespace
}  // namespace quorlet::machine::testing
