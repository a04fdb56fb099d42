// Level 1's library as cartridges call it: each family's cases print their
// results, which the print log keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/api/registry.hpp"
#include "machine_fixture.hpp"

namespace quorlet::machine {
namespace {

using namespace testing_support;

Result<Pico8Machine> level_one(std::string code, uint64_t budget = kAmpleBudget) {
    return create_machine(cartridge_with(std::move(code)), 0, budget, CompatibilityLevel::pico8);
}

// print at level 1 takes a position and a colour after its text: the cases log
// every value they print, tab-joined, through printh. On the program's first
// line, so that line numbers in messages stay the program's own.
constexpr const char* kLogAllValues =
    "local function print(...) local s = '' for i = 1, select('#', ...) do "
    "s ..= (i > 1 and '\\t' or '') .. tostr((select(i, ...))) end printh(s) end ";

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> log;
};

void expect_logs(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = level_one(std::string(kLogAllValues) + c.program);
        ASSERT_TRUE(machine) << machine.error().message;
        EXPECT_EQ(machine->read_state().print_log.lines(), c.log);
    }
}

TEST(CartridgeLibrary, NumberText) {
    const Case cases[] = {
        {"four decimals, rounded", "print(1/3, 2/3, -1/3)", {"0.3333\t0.6667\t-0.3333"}},
        {"no trailing zeros", "print(2.5, 32767, 0.1, -0.5)", {"2.5\t32767\t0.1\t-0.5"}},
        {"what rounds to zero is 0", "print(0x0.0001, -0x0.0001)", {"0\t0"}},
        {"concatenation and tostring agree with print",
         "print(1/3 .. '|' .. tostring(2.5) .. '|' .. 32767 .. '|' .. tostr(-1/3))",
         {"0.3333|2.5|32767|-0.3333"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Strings) {
    const Case cases[] = {
        {"sub",
         "print(sub('hello', 2, 3), sub('hello', -3), sub('hello', 2.9, 3.5), sub(1234, 2))",
         {"el\tllo\tel\t234"}},
        {"chr of several codes wraps each", "print(chr(104, 105), chr(256 + 65), #chr())", {"hi\tA\t0"}},
        {"ord with index and count", "print(ord('abc'), ord('abc', 9), ord('abc', 2, 2))", {"97\t[nil]\t98\t99"}},
        {"split with separators and conversion",
         "local t = split('1,b,,0x10') print(#t, t[1] + 1, t[2], t[3] == '', t[4])",
         {"4\t2\tb\ttrue\t16"}},
        {"split by count, by character, without conversion",
         "local a, b, c = split('abcde', 2), split('ab', ''), split('1;2', ';', false) "
         "print(a[1], a[3], #b, b[2], type(c[1]))",
         {"ab\te\t2\tb\tstring"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Conversions) {
    const Case cases[] = {
        {"tostr of each type",
         "print(tostr(), tostr(nil), tostr(true), tostr('s'), tostr({}), tostr(print), tostr(1.5))",
         {"\t[nil]\ttrue\ts\t[table]\t[function]\t1.5"}},
        {"tostr hexadecimal and integer flags",
         "print(tostr(1.5, true), tostr(-1, 1), tostr(1, 2), tostr(0x0.0001, 2), tostr(1.5, 3))",
         {"0x0001.8000\t0xffff.0000\t65536\t1\t0x00018000"}},
        {"tostr keeps the bits of tiny values",
         "print(tostr(bnot(0), 1), tostr(lshr(-1, 16), 1))",
         {"0xffff.ffff\t0x0000.ffff"}},
        {"tonum of decimal, hexadecimal and binary text",
         "print(tonum('12.5'), tonum('-0x10'), tonum('0x1.8'), tonum('0b101.1'), tonum(7))",
         {"12.5\t-16\t1.5\t5.5\t7"}},
        {"tonum refuses what is not a number",
         "print(tonum('1e3'), tonum('x'), tonum(''), tonum({}), tonum('12', 4), tonum('zz', 4))",
         {"[nil]\t[nil]\t[nil]\t[nil]\t12\t0"}},
        {"tonum of a boolean", "print(tonum(true), tonum(false))", {"1\t0"}},
        {"tonum flags", "print(tonum('ff', 1), tonum('65536', 2), tonum('8000', 3))", {"255\t1\t0.5"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Tables) {
    const Case cases[] = {
        {"all and foreach in order",
         "local s = '' for v in all({1, 2, 3}) do s ..= v end foreach({4, 5}, print) print(s)",
         {"4", "5", "123"}},
        {"nil is an empty table",
         "for v in all(nil) do print(v) end foreach(nil, print) print(count(nil), del(nil, 1))",
         {"0\t[nil]"}},
        {"pairs and ipairs of nil run no times, of a table as Lua's",
         "for k in pairs(nil) do print(k) end for i in ipairs(nil) do print(i) end "
         "local n = 0 for k, v in pairs({a = 1, 2}) do n += v end for i, v in ipairs({3, 4}) do n += i * v end print(n)",
         {"14"}},
        {"deleting the current element skips nothing",
         "local t = {1, 2, 2, 3} local s = '' for v in all(t) do s ..= v if v == 2 then del(t, v) end end "
         "print(s, #t)",
         {"1223\t2"}},
        {"count with a value", "print(count({1, 2, 1, 1}), count({1, 2, 1, 1}, 1), count({}, 1))", {"4\t3\t0"}},
        {"del returns the removed value, once",
         "local t = {'a', 'b', 'a'} print(del(t, 'a'), del(t, 'z'), t[1], t[2], #t)",
         {"a\t[nil]\tb\ta\t2"}},
        {"add and deli on nil", "print(add(nil, 1), deli(nil), deli({}))", {"[nil]\t[nil]\t[nil]"}},
        {"add and deli",
         "local t = {} add(t, 1) add(t, 2) add(t, 0, 1) print(deli(t, 2), t[1], t[2], #t)",
         {"1\t0\t2\t2"}},
        {"pack and unpack", "local p = pack(1, nil, 3) print(p.n, unpack({4, 5, 6}, 2))", {"3\t5\t6"}},
        {"rnd of a table picks an element",
         "local t = {7, 8, 9} local seen = {} for i = 1, 50 do seen[rnd(t)] = true end "
         "print(seen[7], seen[8], seen[9], rnd({}))",
         {"true\ttrue\ttrue\t[nil]"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Coroutines) {
    const Case cases[] = {
        {"values pass both ways",
         "local c = cocreate(function(a) local b = yield(a + 1) return b * 2 end) "
         "print(coresume(c, 1)) print(costatus(c)) print(coresume(c, 5)) print(costatus(c), coresume(c))",
         {"true\t2", "suspended", "true\t10", "dead\tfalse\tcannot resume dead coroutine"}},
        {"an error comes back from coresume",
         "local c = cocreate(function() error('boom', 0) end) print(coresume(c))",
         {"false\tboom"}},
        {"yield passes through foreach and all",
         "local c = cocreate(function() foreach({1, 2}, yield) for v in all({3}) do yield(v) end end) "
         "for i = 1, 4 do print(coresume(c)) end",
         {"true\t1", "true\t2", "true\t3", "true"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Math) {
    const Case cases[] = {
        {"missing arguments are zero",
         "print(min(5), max(-5), mid(3, 7), flr(), ceil(), abs(), sgn())",
         {"0\t0\t3\t0\t0\t0\t1"}},
        {"sgn of zero is 1", "print(sgn(0), sgn(-0.5), sgn(2))", {"1\t-1\t1"}},
        {"flr, ceil and abs", "print(flr(-1.5), ceil(-1.5), abs(-2.25), flr('2.5'))", {"-2\t-1\t2.25\t2"}},
        {"mid in any order", "print(mid(1, 2, 3), mid(3, 1, 2), mid(2, 3, 1))", {"2\t2\t2"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, Memory) {
    const Case cases[] = {
        {"peek and poke several values",
         "poke(0x4300, 1, 2, 3) poke2(0x4310, -2, 0x1234) poke4(0x4320, 1.5, -1) "
         "print(peek(0x4300, 3)) print(peek2(0x4310, 2)) print(peek4(0x4320, 2))",
         {"1\t2\t3", "-2\t4660", "1.5\t-1"}},
        {"missing lengths and addresses are 0", "poke(0, 7) memcpy(0, 8) memset(0, 1) memcpy() print(peek(0))", {"7"}},
        {"reload restores the cartridge", "poke(0, 99) reload() print(peek(0))", {"0"}},
        {"cstore writes the copy that reload reads",
         "poke(0x10, 42) cstore(0x10, 0x10, 1) poke(0x10, 0) reload(0, 0, 0x20) "
         "print(peek(0x10))",
         {"42"}},
        {"cartdata starts empty",
         "print(cartdata('quorlet_test'), dget(3)) dset(3, 2.5) print(dget(3), peek4(0x5e0c))",
         {"false\t0", "2.5\t2.5"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, SystemCalls) {
    const Case cases[] = {
        {"reset restores the draw state",
         "poke(0x5f25, 9) poke(0x5f28, 7) reset() print(peek(0x5f25), peek(0x5f28))",
         {"6\t0"}},
        {"_set_fps sets the rate time and stat follow",
         "_set_fps(60) print(stat(7), stat(8)) _set_fps(0) print(stat(7))",
         {"60\t60", "60"}},
        {"printh goes to the log", "printh('to the log', 'file.txt') printh(1/3)", {"to the log", "0.3333"}},
        {"host functions do nothing visible",
         "extcmd('screenshot') menuitem(1, 'restart', run) serial(0x805, 0x4300, 8) holdframe() _map_display(1) "
         "_set_mainloop_exists(true) print('ok')",
         {"ok"}},
        {"inext steps like ipairs", "for i, v in inext, {4, 5} do print(i, v) end", {"1\t4", "2\t5"}},
        {"stat values",
         "print(stat(7), stat(16), stat(30), stat(32), stat(57), stat(80), stat(81), stat(82), stat(99))",
         {"30\t-1\tfalse\t0\tfalse\t2020\t1\t1\t0"}},
        {"stat(0) and stat(1) measure",
         "for i = 1, 5000 do end print(stat(0) > 10, stat(1) > 0, stat(1) < 1)",
         {"true\ttrue\ttrue"}},
    };
    expect_logs(cases);
}

// PICO-8's numbers never leave 16.16, so its cartridges pass NaN or a huge value
// to no function; here sqrt(-1) and 2^70 reach the API, and they must not end
// the run: an integer argument saturates and NaN reads as 0.
TEST(CartridgeLibrary, IntegerArgumentsOutOfRangeSaturate) {
    const Case cases[] = {
        {"poke values", "poke(0x4300, sqrt(-1), 2^70, -2^70) print(peek(0x4300, 3))", {"0\t255\t0"}},
        {"colours and addresses",
         "cursor(0, 0, sqrt(-1)) _ENV.print('x', 0, 0, 2^70) print(peek(0x5f25), peek(2^70), peek(-2^70))",
         {"x\t0\t0\t1180591620717411300000", "255\t0\t0"}},
    };
    expect_logs(cases);
}

TEST(CartridgeLibrary, ErrorsEndTheRun) {
    struct ErrorCase {
        const char* name;
        const char* program;
        std::string message;
    };
    const ErrorCase cases[] = {
        {"a failed assert", "assert(1 == 2, 'sums')", "sums"},
        {"load of another cartridge", "load('next.p8')",
         "load of another cartridge is not available headless: next.p8"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = level_one(c.program);
        ASSERT_FALSE(machine);
        EXPECT_TRUE(contains(machine.error().message, c.message)) << machine.error().message;
    }
}

// What the API table says the prelude defines is there once the machine has
// started, each a Lua function.
TEST(CartridgeLibrary, PreludeDefinesTheNamesTheTableGivesIt) {
    std::string program = "local missing = '' ";
    for (const char* name : prelude_defined_names()) {
        program += std::string("if type(") + name + ") ~= 'function' then missing ..= ' " + name + "' end ";
    }
    auto machine = level_one(program + "printh('missing:' .. missing)");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_EQ(machine->read_state().print_log.lines(), std::vector<std::string>{"missing:"});
}

}  // namespace
}  // namespace quorlet::machine
