#include "machine/api/pico8/library_prelude.hpp"

#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "machine/api/library_prelude_text.hpp"
#include "machine/state/budget.hpp"

namespace quorlet::machine {
namespace {

// library_prelude.lua, embedded at build time, holds the library functions a
// `yield` must be able to pass through (foreach, all) and those that are plain
// compositions of Lua's own, written in Lua so that
// every step they take is counted by the instruction budget like the
// cartridge's own code. The chunk is read in the PICO-8 dialect (numerals are
// floats; `//`, `\` and the shifts mean PICO-8's operators), so it uses none of
// those. Everything it relies on is captured before the cartridge runs, so a
// cartridge redefining `string` or `deli` changes nothing here.
constexpr char kPreludeName[] = "=library";

// take_coroutine_pause(): whether the count hook paused the coroutine just
// resumed, clearing the mark.
int take_coroutine_pause(lua_State* L) {
    InstructionBudget* budget = budget_of(L);
    const bool paused = budget != nullptr && budget->coroutine_paused;
    if (paused) budget->coroutine_paused = false;
    lua_pushboolean(L, paused);
    return 1;
}

// pause_frame(): suspends the running thread as the count hook would have,
// marked for whoever resumed it; where it cannot yield, the budget is simply
// exhausted, as it is at level 0.
int pause_frame(lua_State* L) {
    InstructionBudget* budget = budget_of(L);
    if (budget == nullptr || budget->suspendable == nullptr || !lua_isyieldable(L)) raise_budget_exhausted(L);
    (L == budget->suspendable ? budget->suspended : budget->coroutine_paused) = true;
    return lua_yield(L, 0);
}

int open_coroutines(lua_State* L) {
    lua_pushcfunction(L, luaopen_coroutine);
    lua_call(L, 0, 1);
    return 1;
}

}  // namespace

// Loads and runs the prelude with the coroutine, string and table libraries
// as its arguments.
int run_library_prelude(lua_State* L) {
    if (luaL_loadbufferx(L, kLibraryPrelude.data(), kLibraryPrelude.size(), kPreludeName, "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_pushcfunction(L, open_coroutines);
    lua_call(L, 0, 1);
    lua_getglobal(L, "string");
    lua_getglobal(L, "table");
    lua_pushcfunction(L, take_coroutine_pause);
    lua_pushcfunction(L, pause_frame);
    lua_call(L, 5, 0);
    return 0;
}

}  // namespace quorlet::machine
