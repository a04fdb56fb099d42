// tostring and string.format show objects by their stand-ins: in a machine an
// arena offset or a library function's number, in eight hexadecimal digits;
// everything else is Lua's own text.
#include <gtest/gtest.h>

#include <regex>
#include <string>

extern "C" {
#include <lua.h>
}

#include "lua_pair.hpp"
#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {

struct Pico8MachineTestAccess {
    static lua_State* lua(Pico8Machine& machine) { return machine.moment_->lua; }
};

namespace {

using namespace sandbox_testing;

// Runs `code` as a chunk in the machine's state and renders what it returns.
std::string run_in_machine(Pico8Machine& machine, const std::string& code) {
    return run_chunk(Pico8MachineTestAccess::lua(machine), code);
}

class AddressText : public ::testing::Test {
protected:
    void SetUp() override {
        Cartridge cartridge;
        auto created = create_machine(cartridge, 0, 10'000'000);
        ASSERT_TRUE(created) << created.error().message;
        machine.emplace(std::move(*created));
    }
    std::string run(const std::string& code) { return run_in_machine(*machine, code); }
    std::optional<Pico8Machine> machine;
};

TEST_F(AddressText, ObjectsAreShownByTheirStandIns) {
    struct {
        const char* expression;
        const char* pattern;
    } cases[] = {
        {"tostring({})", "table: 0x000[0-9a-f]{5}"},
        {"tostring(function() end)", "function: 0x000[0-9a-f]{5}"},
        {"tostring(print)", "function: 0x000[0-9a-f]{5}"},  // an API closure lives in the arena
        {"tostring(string.len)", "function: 0xf0000[0-9a-f]{2}0"},
        {"tostring(tostring)", "function: 0xf0000[0-9a-f]{2}0"},
        {"tostring(setmetatable({}, {__name = 'Thing'}))", "Thing: 0x000[0-9a-f]{5}"},
        {"tostring(setmetatable({}, {__name = 42}))", "table: 0x000[0-9a-f]{5}"},
        {"string.format('%s|%5.3s|', {}, {})", "table: 0x000[0-9a-f]{5}\\|  tab\\|"},
        {"string.format('%p', {})", "0x000[0-9a-f]{5}"},
        {"string.format('%p', 'text')", "0x000[0-9a-f]{5}"},
        {"string.format('%p', string.rep)", "0xf0000[0-9a-f]{2}0"},
        {"string.format('[%14p][%-14p][%--14p]', {}, {}, {})",
         "\\[    0x000[0-9a-f]{5}\\]\\[0x000[0-9a-f]{5}    \\]\\[0x000[0-9a-f]{5}    \\]"},
        {"('%d %p %s'):format(1, {}, 'x')", "1 0x000[0-9a-f]{5} x"},
    };
    for (const auto& c : cases) {
        std::string got = run(std::string("return ") + c.expression);
        ASSERT_TRUE(got.starts_with("str:\"")) << c.expression << ": " << got;
        std::string text = got.substr(5, got.size() - 6);
        EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << c.expression << ": " << text;
    }
}

TEST_F(AddressText, AStandInNamesOneObject) {
    EXPECT_EQ(run("local t = {} return tostring(t) == tostring(t), ('%p'):format(t) == tostring(t):sub(8)"),
              "true, true");
    EXPECT_EQ(run("local seen, n = {}, 0 local keep = {} for i = 1, 1000 do keep[i] = {} "
                  "local text = tostring(keep[i]) if not seen[text] then n = n + 1 end seen[text] = true end "
                  "return n"),
              "int:1000");
    EXPECT_EQ(run("return tostring(string.len) ~= tostring(string.sub), tostring(next) == tostring(pairs(5))"),
              "true, true");
}

// Everything that shows no address is Lua's own: the same text, the same errors.
TEST(AddressTextDifferential, OtherValuesAndErrorsAreLuas) {
    const char* cases[] = {
        "return tostring(nil), tostring(true), tostring(12), tostring(1.5), tostring('s'), tostring(-0.0)",
        "return tostring(setmetatable({}, {__tostring = function() return 'custom' end}))",
        "return tostring(setmetatable({}, {__tostring = function() return 1 end}))",
        "return tostring()",
        "return string.format('%5p|%-5p|%p', 1, nil, true)",
        "return string.format('%.3p', {})",
        "return string.format('%05p', {})",
        "return string.format('%100p', {})",
        "return string.format('%#p', {})",
        "return string.format('%d', {})",
        "return string.format('%q', {})",
        "return string.format('%s %s', 1)",
        "return string.format('%s %', 1)",
        "return string.format('%s', setmetatable({}, {__tostring = function() return 'meta' end}))",
        "return string.format('%10.4f|%x|%q|%5s|%-5d|%%', 3.14159, 255, 'a\\nb', 'ab', 7)",
        "return string.format('%0123456789012345678901d', 1)",
        "return string.format()",
        "return string.format(1)",
    };
    LuaPair pair;
    for (const char* code : cases) {
        EXPECT_EQ(run_chunk(pair.hardened, code), run_chunk(pair.stock, code)) << code;
    }
}

}  // namespace
}  // namespace quorlet::machine
