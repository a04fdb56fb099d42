// The machine at level 1: the program read natively in the PICO-8 language
// (glyphs as single bytes, the peek operators over machine memory), the
// level's own bitwise functions and print, and text that leaves the machine
// turned back into UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_fixture.hpp"

namespace quorlet::machine {
namespace {

using namespace testing_support;

Result<Pico8Machine> level_one(std::string code) {
    return create_machine(cartridge_with(std::move(code)), 0, kAmpleBudget, CompatibilityLevel::pico8);
}

TEST(CartridgeLevel, ProgramsLeaveWhatTheyPrint) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"button glyphs name their buttons", "print(⬅️, ➡️, ⬆️, ⬇️, 🅾️, ❎)", {"0\t1\t2\t3\t4\t5"}},
        {"a glyph is one byte", "print(#\"⬅️❎\")", {"2"}},
        {"glyphs print as UTF-8", "print(\"press ❎ or 🅾️\")", {"press ❎ or 🅾️"}},
        {"a glyph without its selector is the same glyph", "print(⬇ == ⬇️)", {"true"}},
        {"glyphs in names", "local x❎ = 3 ❎y = 4 print(x❎ + ❎y)", {"7"}},
        {"peek operators read memory",
         "poke(0x4300, 0x34, 0x12, 0xff, 0xff) print(@0x4300, %0x4300, tostr($0x4300, 1))",
         {"52\t4660\t0xffff.1234"}},
        {"peek addresses wrap and floor", "poke(0xffff, 9) poke(0, 1) print(@-1, @0xffff.8, %0xffff)", {"9\t9\t265"}},
        {"bitwise functions on 16.16 values",
         "print(band(0x0.8, 0x0.8), bor(1, 0x0.4), bxor(3, 1), tostr(bnot(0), 1), shl(1, 4), shr(-1, 1), "
         "tostr(lshr(-1, 16), 1))",
         {"0.5\t1.25\t2\t0xffff.ffff\t16\t-0.5\t0x0000.ffff"}},
        {"rotations", "print(rotl(1, 4), rotr(1, 1), tostr(rotl(-32768, 1), 1))", {"16\t0.5\t0x0000.0001"}},
        {"missing operands are zero",
         "print(band(), bor(5), shl(3), bxor(nil, 6), tostr(bnot(), 1))",
         {"0\t5\t3\t6\t0xffff.ffff"}},
        {"strings are not rewritten", "print(\"a != b // c += 1\")", {"a != b // c += 1"}},
        {"question mark prints", "?\"hi\", 2", {"hi\t2"}},
        {"numbers as text have no float suffix",
         "print(\"n=\"..1, tostring(2.5), 3 ..\"\", tostring(-0x8000))",
         {"n=1\t2.5\t3\t-32768"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = level_one(c.program);
        ASSERT_TRUE(machine) << machine.error().message;
        EXPECT_EQ(machine->read_state().print_log.lines(), c.log);
    }
}

TEST(CartridgeLevel, FailuresNameTheLineAndShowGlyphsAsUtf8) {
    struct Case {
        const char* name;
        const char* program;
        std::string message_start;
        std::string message_part;
    };
    const Case cases[] = {
        {"a syntax error", "x = 1\n\nif x then\n", "PICO-8 Lua load failed: cartridge:4:", "'end' expected"},
        {"an error at load", "a = 1\nerror(\"❎ broke\")", "PICO-8 Lua load failed: cartridge:2: ❎ broke", ""},
        {"an error in _init", "function _init()\n local t = 1\n return ❎q.x\nend",
         "PICO-8 _init failed: cartridge:3:", "global '❎q'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = level_one(c.program);
        ASSERT_FALSE(machine);
        EXPECT_TRUE(starts_with(machine.error().message, c.message_start)) << machine.error().message;
        EXPECT_TRUE(contains(machine.error().message, c.message_part)) << machine.error().message;
    }
}

TEST(CartridgeLevel, LevelZeroKeepsItsTranslationAndFunctions) {
    auto machine = try_machine("x = 5\nx += 1\nprint(band(0x0.8, 3), shr(-1, 1))");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_EQ(global_integer(*machine, "x"), 6);
    EXPECT_EQ(machine->read_state().print_log.lines(), std::vector<std::string>{"0\t-1"});
    EXPECT_EQ(machine->compatibility_level(), CompatibilityLevel::headless_subset);
}

}  // namespace
}  // namespace quorlet::machine
