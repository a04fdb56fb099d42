// Cost of string method calls and string indexing in the machine's Lua. Prints
// the median nanoseconds of one `s:sub(2, 3)` call in a loop, with the PICO-8
// dialect off and on (on, a string indexed by a number is one of its
// characters, answered before the string's metatable is consulted), and of
// one `s[2]` with the dialect on. Build it with and without that change to
// see what method calls pay for it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int kCalls = 1000000;
constexpr int kRounds = 15;

double now_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Median nanoseconds per iteration of `body` (with `s` a local string), less
// the same loop with an empty body.
double median_ns(const char* body, bool dialect) {
    const std::string loop = std::string("local s, t = 'hello', nil\nfor i = 1, ") + std::to_string(kCalls) + " do " +
                             body + " end";
    const std::string empty = "local s, t = 'hello', nil\nfor i = 1, " + std::to_string(kCalls) + " do end";
    std::vector<double> per_call;
    for (int round = 0; round < kRounds; ++round) {
        double elapsed[2];
        for (int k = 0; k < 2; ++k) {
            lua_State* L = luaL_newstate();
            luaL_openlibs(L);
            lua_setpico8(L, dialect ? 1 : 0);
            const std::string& text = k == 0 ? loop : empty;
            if (luaL_loadbufferx(L, text.data(), text.size(), "=bench", "t") != LUA_OK) {
                std::fprintf(stderr, "load failed: %s\n", lua_tostring(L, -1));
                std::exit(1);
            }
            const double start = now_ns();
            if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
                std::fprintf(stderr, "run failed: %s\n", lua_tostring(L, -1));
                std::exit(1);
            }
            elapsed[k] = now_ns() - start;
            lua_close(L);
        }
        per_call.push_back((elapsed[0] - elapsed[1]) / kCalls);
    }
    std::ranges::sort(per_call);
    return per_call[per_call.size() / 2];
}

}  // namespace

int main() {
    std::printf("s:sub(2, 3), dialect off: %.1f ns\n", median_ns("t = s:sub(2, 3)", false));
    std::printf("s:sub(2, 3), dialect on:  %.1f ns\n", median_ns("t = s:sub(2, 3)", true));
    std::printf("s[2], dialect on:         %.1f ns\n", median_ns("t = s[2]", true));
    return 0;
}
