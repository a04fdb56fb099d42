// Cost of reading programs. Prints the median microseconds to load (lex and
// parse, no run) a large plain-Lua program with the PICO-8 dialect off and on
// in the same build, which read the same text, and then the largest program
// among the shared real cartridges (QUORLET_SHARED_DIR, default ../shared) as
// level 1 reads it: converted to P8SCII, then parsed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/cartridge/cartridge.hpp"
#include "machine/runtime/cartridge_dialect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorlet::machine;

double now_us() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// A program of plain Lua only: functions, tables, loops, strings, arithmetic.
std::string plain_program(int functions) {
    std::string text;
    for (int i = 0; i < functions; ++i) {
        const std::string n = std::to_string(i);
        text += "function f" + n + "(a, b)\n";
        text += "  local t = {x = a, y = b, name = \"f" + n + "\", [1] = 0.5, [2] = 0x1f}\n";
        text += "  for i = 1, 10 do t.x = t.x + i * 2 - (b or 1) / 3 end\n";
        text += "  if t.x > 100 and t.y ~= nil then return t.x % 7 else return #t.name end\n";
        text += "end\n";
    }
    return text;
}

// Median of `rounds` loads of `text`, in microseconds.
double median_load_us(const std::string& text, bool dialect, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        lua_State* L = luaL_newstate();
        lua_setpico8(L, dialect ? 1 : 0);
        const double start = now_us();
        const int status = luaL_loadbufferx(L, text.data(), text.size(), "=bench", "t");
        times.push_back(now_us() - start);
        if (status != LUA_OK) {
            std::fprintf(stderr, "load failed: %s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        lua_close(L);
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void largest_shared_cartridge() {
    const char* env = std::getenv("QUORLET_SHARED_DIR");
    const fs::path dir = fs::path(env != nullptr ? env : "../shared") / "carts" / "real";
    if (!fs::is_directory(dir)) {
        std::printf("shared cartridges not found at %s\n", dir.c_str());
        return;
    }
    std::string name, program;
    Cartridge largest;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto cartridge = decode_cartridge(read_file(entry.path()));
        if (!cartridge) continue;
        std::string text = program_text(*cartridge, CompatibilityLevel::pico8);
        if (text.size() > program.size()) {
            program = std::move(text);
            largest = std::move(*cartridge);
            name = entry.path().filename().string();
        }
    }
    std::vector<double> converts;
    for (int i = 0; i < 51; ++i) {
        const double start = now_us();
        const size_t converted = program_text(largest, CompatibilityLevel::pico8).size();
        converts.push_back(now_us() - start);
        if (converted != program.size()) std::abort();
    }
    std::ranges::sort(converts);
    std::printf("largest shared cartridge %-20s %7zu bytes: %8.1f us to parse at level 1 (+%.1f us to convert)\n",
                name.c_str(), program.size(), median_load_us(program, true, 51), converts[25]);
}

}  // namespace

int main() {
    const std::string plain = plain_program(2000);
    // Alternated, so that neither setting gets the warmer allocator.
    double off = 0, on = 0;
    for (int i = 0; i < 2; ++i) {
        on = median_load_us(plain, true, 15);
        off = median_load_us(plain, false, 15);
    }
    std::printf("plain Lua, %zu bytes: dialect off %8.1f us, on %8.1f us (%+.1f%%)\n", plain.size(), off, on,
                (on / off - 1) * 100);
    largest_shared_cartridge();
}
