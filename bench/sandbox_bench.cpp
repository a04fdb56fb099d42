// The hardened string and table functions against Lua's own on ordinary
// calls: each case runs as a Lua loop in a stock state and in a hardened
// state with a budget attached, and the time per call is printed for both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "machine/runtime/budget.hpp"
#include "machine/sandbox/hardened_libs.hpp"

namespace {

using quorlet::machine::InstructionBudget;

constexpr char kSetup[] = R"lua(
text = "The quick brown fox jumps over the lazy dog; key = value, other_key = 42"
words = {} for w in text:gmatch("%a+") do words[#words + 1] = w end
numbers = {} for i = 1, 64 do numbers[i] = (i * 7919) % 101 end
replacements = {quick = "slow", fox = "cat"}
upper = function(w) return w:upper() end
record = {x = 1, y = 2, dx = 0, dy = 0, hp = 3, sprite = 5, alive = true, name = "fox"}
dictionary = {} for i = 1, 64 do dictionary["key" .. i] = i end
large = {} for i = 1, 1000 do large["key" .. i] = i end
objects = {} for i = 1, 64 do objects[{}] = i end
)lua";

struct Case {
    const char* name;
    const char* body;  // runs once per iteration
};

constexpr Case kCases[] = {
    {"find plain", "local a, b = text:find('lazy', 1, true)"},
    {"find no specials", "local a, b = text:find('lazy')"},
    {"find pattern", "local a, b = text:find('%d+')"},
    {"match captures", "local k, v = text:match('(%w+)%s*=%s*(%w+)')"},
    {"match anchored", "local w = text:match('^(%a+)')"},
    {"match set", "local w = text:match('[%w_]+', 50)"},
    {"gmatch words", "for w in text:gmatch('%a+') do end"},
    {"gsub string", "local s = text:gsub('o', '0')"},
    {"gsub %1", "local s = text:gsub('(%w+)', '<%1>')"},
    {"gsub function", "local s = text:gsub('%a+', upper)"},
    {"gsub table", "local s = text:gsub('%a+', replacements)"},
    {"rep 16", "local s = ('ab'):rep(16)"},
    {"rep 200 sep", "local s = ('x'):rep(200, ',')"},
    {"concat 64", "local s = table.concat(numbers, ',')"},
    {"insert/remove", "table.insert(numbers, 1, 0) table.remove(numbers, 1)"},
    {"unpack 16", "local a, b, c = table.unpack(numbers, 1, 16)"},
    {"move 64", "table.move(numbers, 1, 64, 1, {})"},
    {"sort 64", "local t = table.move(numbers, 1, 64, 1, {}) table.sort(t)"},
    {"sort 64 function", "local t = table.move(numbers, 1, 64, 1, {}) table.sort(t, function(a, b) return a > b end)"},
    {"setmetatable", "setmetatable({}, replacements)"},
    {"pairs array 64", "for k, v in pairs(numbers) do end"},
    {"pairs 8 strings", "for k, v in pairs(record) do end"},
    {"pairs 64 strings", "for k, v in pairs(dictionary) do end"},
    {"pairs 1000 strings", "for k, v in pairs(large) do end"},
    {"pairs 64 objects", "for k, v in pairs(objects) do end"},
    {"next(t) 8 strings", "local k = next(record)"},
    {"next(t) 64 strings", "local k = next(dictionary)"},
    {"tostring table", "local s = tostring(record)"},
    {"format %s %d", "local s = string.format('%s=%d', 'x', 1)"},
};

lua_State* open_state(bool hardened, InstructionBudget* budget) {
    lua_State* L = luaL_newstate();
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    lua_pop(L, 3);
    quorlet::machine::attach_budget(L, hardened ? budget : nullptr);
    if (hardened) quorlet::machine::install_hardened_libraries(L);
    if (luaL_dostring(L, kSetup) != LUA_OK) {
        std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    return L;
}

// Nanoseconds per iteration of `body`, the best of several runs.
double time_per_call(lua_State* L, const char* body, int iterations) {
    std::string chunk = std::string("local n = ...; for i = 1, n do ") + body + " end";
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) {
        std::fprintf(stderr, "load failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    int function = lua_gettop(L);
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        lua_pushvalue(L, function);
        lua_pushinteger(L, iterations);
        auto start = std::chrono::steady_clock::now();
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "%s failed: %s\n", body, lua_tostring(L, -1));
            std::exit(1);
        }
        auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() / iterations);
    }
    lua_settop(L, 0);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? std::atoi(argv[1]) : 100000;
    InstructionBudget budget;
    budget.remaining = UINT64_MAX;
    lua_State* stock = open_state(false, nullptr);
    lua_State* hardened = open_state(true, &budget);
    std::printf("%-20s %12s %12s %8s\n", "call", "stock ns", "hardened ns", "ratio");
    double worst = 0;
    for (const Case& c : kCases) {
        double a = time_per_call(stock, c.body, iterations);
        double b = time_per_call(hardened, c.body, iterations);
        worst = std::max(worst, b / a);
        std::printf("%-20s %12.1f %12.1f %8.2f\n", c.name, a, b, b / a);
    }
    std::printf("worst ratio: %.2f (target: within 1.5)\n", worst);
    lua_close(stock);
    lua_close(hardened);
    return 0;
}
