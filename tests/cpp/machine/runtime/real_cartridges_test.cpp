// The shared real cartridges at level 1 (QUORLET_SHARED_DIR; skipped when the
// folder is absent): every decodable one must parse, except a decoder fixture
// whose whole program is the name `a`, which no Lua reads as a statement; the
// count of those that also load and run their first frames is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/runtime/cartridge_dialect.hpp"
#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> real_cartridges() {
    const char* shared = std::getenv("QUORLET_SHARED_DIR");
    if (shared == nullptr) return {};
    const fs::path dir = fs::path(shared) / "carts" / "real";
    if (!fs::is_directory(dir)) return {};
    std::vector<fs::path> carts;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".p8") || name.ends_with(".p8.png") || name.ends_with(".p8.rom")) {
            carts.push_back(entry.path());
        }
    }
    std::ranges::sort(carts);
    return carts;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parser's message, or nothing when the program parses.
std::string parse_failure(const std::string& program) {
    lua_State* L = luaL_newstate();
    lua_setpico8(L, 1);
    std::string failure;
    if (luaL_loadbufferx(L, program.data(), program.size(), "=cartridge", "t") != LUA_OK) {
        failure = lua_tostring(L, -1);
    }
    lua_close(L);
    return failure;
}

TEST(RealCartridges, EveryDecodableOneParsesAtLevelOne) {
    const auto carts = real_cartridges();
    if (carts.empty()) GTEST_SKIP() << "shared cartridges not available";
    size_t parsed = 0, running = 0;
    for (const fs::path& path : carts) {
        SCOPED_TRACE(path.filename().string());
        const auto cartridge = decode_cartridge(read_file(path));
        if (!cartridge) continue;  // the one code-only export is refused by design
        const std::string failure = parse_failure(program_text(*cartridge, CompatibilityLevel::pico8));
        if (path.filename() == "onechar.p8.png") {
            EXPECT_EQ(failure, "cartridge:1: syntax error near <eof>");
            continue;
        }
        EXPECT_EQ(failure, "");
        if (!failure.empty()) continue;
        ++parsed;
        auto machine = create_machine(*cartridge, 0, 5'000'000, CompatibilityLevel::pico8);
        bool ran = machine.has_value();
        for (int frame = 0; ran && frame < 30; ++frame) ran = machine->run_frame().has_value();
        if (ran) ++running;
    }
    EXPECT_GE(parsed, 1u);
    std::cout << "[ " << parsed << " real cartridges parse at level 1; " << running << " load and run 30 frames ]\n";
}

}  // namespace
}  // namespace quorlet::machine
