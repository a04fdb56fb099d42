// Whole programs from real cartridges: the translation loads as Lua 5.4 and
// agrees with the plain patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "dialect/translate.hpp"
#include "reference.hpp"

namespace quorlet::dialect {
namespace {

namespace fs = std::filesystem;

fs::path real_carts_dir() {
    const char* shared = std::getenv("QUORLET_SHARED_DIR");
    return fs::path(shared ? shared : "../shared") / "carts" / "real";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the __lua__ section, each ended by a line feed. Good enough
// for the carts used here, not a cartridge decoder.
std::string lua_section(const std::string& cart) {
    std::istringstream lines(cart);
    std::string line;
    std::string code;
    bool in_lua = false;
    while (std::getline(lines, line)) {
        if (line.ends_with('\r')) line.pop_back();
        if (line.size() >= 5 && line.starts_with("__") && line.ends_with("__")) {
            in_lua = line == "__lua__";
            continue;
        }
        if (in_lua) code += line + "\n";
    }
    return code;
}

struct LuaCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

// The Lua error message, or empty when the chunk compiles.
std::string load_error(const std::string& program) {
    std::unique_ptr<lua_State, LuaCloser> L(luaL_newstate());
    if (luaL_loadbufferx(L.get(), program.data(), program.size(), "=cartridge", "t") == LUA_OK) return "";
    const char* message = lua_tostring(L.get(), -1);
    return message ? message : "unknown error";
}

struct CartCase {
    const char* file;
    bool loads_untranslated;
};

class RealCart : public testing::TestWithParam<CartCase> {
protected:
    void SetUp() override {
        if (!fs::is_directory(real_carts_dir())) GTEST_SKIP() << "no shared cartridges at " << real_carts_dir();
    }
};

TEST_P(RealCart, TranslationLoads) {
    std::string code = lua_section(read_file(real_carts_dir() / GetParam().file));
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(load_error(code).empty(), GetParam().loads_untranslated);
    EXPECT_EQ(load_error(translate_dialect(code)), "");
}

// bluejump uses every rule but the print shorthand; inheritance needs its
// compound assignments and binary literals; the other two are plain Lua that
// must stay loadable.
INSTANTIATE_TEST_SUITE_P(Carts, RealCart,
                         testing::Values(CartCase{"bluejump.p8", false}, CartCase{"inheritance.p8", false},
                                         CartCase{"gol.p8", true}, CartCase{"p8scii-font.p8", true}),
                         [](const testing::TestParamInfo<CartCase>& param_info) {
                             std::string name = param_info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

TEST(RealCarts, EveryTextCartTranslatesAsThePlainPatternsDo) {
    if (!fs::is_directory(real_carts_dir())) GTEST_SKIP() << "no shared cartridges at " << real_carts_dir();
    testing_reference::PlainTranslator plain;
    ASSERT_TRUE(plain.compiled());
    size_t carts = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(real_carts_dir())) {
        if (entry.path().extension() != ".p8") continue;
        std::string code = lua_section(read_file(entry.path()));
        EXPECT_EQ(translate_dialect(code), plain.translate(code)) << entry.path().filename();
        ++carts;
    }
    EXPECT_GT(carts, 0u);
}

}  // namespace
}  // namespace quorlet::dialect
