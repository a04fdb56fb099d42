#include "machine/runtime/program_runner.hpp"

#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/api/pico8/library_prelude.hpp"
#include "machine/runtime/cartridge_dialect.hpp"
#include "machine/runtime/count_hook.hpp"
#include "machine/runtime/lua_setup.hpp"
#include "machine/runtime/protected_call.hpp"

namespace quorlet::machine {

namespace {

// Calls the global `name` with no arguments if it holds a function. Reading
// the global may run a metamethod, so it happens inside the protected call.
int call_global_if_function(lua_State* L) {
    const char* name = static_cast<const char*>(lua_touserdata(L, 1));
    if (lua_getglobal(L, name) == LUA_TFUNCTION) lua_call(L, 0, 0);
    return 0;
}

struct GlobalProbe {
    const char* name;
    bool is_function;
};

int probe_global(lua_State* L) {
    auto* probe = static_cast<GlobalProbe*>(lua_touserdata(L, 1));
    probe->is_function = lua_getglobal(L, probe->name) == LUA_TFUNCTION;
    return 0;
}

// A failure to read the global counts as "not a function".
bool global_is_function(lua_State* L, const char* name) {
    GlobalProbe probe{name, false};
    return call_protected(L, probe_global, &probe) && probe.is_function;
}
}  // namespace

ProgramRunner::ProgramRunner(LuaMemory& memory, MachineMoment& moment, uint64_t instruction_budget,
                             CompatibilityLevel level)
    : memory_(memory), moment_(moment), instruction_budget_(instruction_budget), level_(level) {}

void close_lua(MachineMoment& moment) {
    lua_State* L = std::exchange(moment.lua, nullptr);
    if (L == nullptr) return;
    if (InstructionBudget* budget = budget_of(L)) budget->remaining = 0;
    lua_close(L);
}

Result<void> ProgramRunner::open_lua() {
    memory_.limit = SIZE_MAX;
    lua_State* L = lua_newstate(limited_allocate, &memory_);
    if (L == nullptr) return fail("cannot construct sandboxed PICO-8 Lua state: not enough memory");
    moment_.lua = L;
    // The collector takes its first step here, as it always has in this
    // machine: its pace, and with it every address a cartridge can see,
    // follows from where the steps fall.
    lua_pushliteral(L, "__index");  // interned already: allocates nothing
    lua_pop(L, 1);
    // The main thread's extra space starts undefined: attach before anything runs.
    attach_budget(L, &moment_.budget);

    if (auto opened = open_sandboxed_libraries(L); !opened) return opened;
    memory_.limit = kLuaMemoryLimit;
    if (auto removed = remove_unsafe_globals(L); !removed) return removed;
    if (auto installed = install_api(L, &moment_.state, level_); !installed) return installed;
    if (auto prepared = prepare_dialect(L, &moment_.state, level_); !prepared) return prepared;

    moment_.budget.remaining = instruction_budget_;
    install_count_hook(L);
    if (level_ != CompatibilityLevel::pico8) return {};
    if (auto ran = call_protected(L, run_library_prelude, nullptr); !ran) {
        return fail("cannot define the PICO-8 library: " + ran.error().message);
    }
    return {};
}
void ProgramRunner::detect_callback_rate() {
    if (global_is_function(moment_.lua, "_update60")) {
        moment_.callback_hz = 60;
        moment_.state.callback_hz = 60;
    }
}
Result<void> ProgramRunner::call_callback(const char* name) {
    if (auto called = call_protected(moment_.lua, call_global_if_function, const_cast<char*>(name)); !called) {
        return fail(std::string("PICO-8 ") + name +
                    " failed: " + message_text(std::move(called.error().message), level_));
    }
    return {};
}
}  // namespace quorlet::machine
