// Level 0: the program runs once when the machine is made, then _init; each
// frame calls the update callback and _draw under one fresh budget.
#include <limits>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/runtime/cartridge_dialect.hpp"
#include "machine/runtime/program_runner.hpp"
#include "machine/runtime/program_thread.hpp"
#include "machine/runtime/protected_call.hpp"

namespace quorlet::machine {

namespace {

Result<void> load_program(lua_State* L, const Cartridge& cartridge, CompatibilityLevel level) {
    Result<void> ran = push_program_chunk(L, program_text(cartridge, level));
    if (ran) ran = call_protected(L, 0);
    if (!ran) return fail("PICO-8 Lua load failed: " + message_text(std::move(ran.error().message), level));
    return {};
}

class CallbackRunner final : public ProgramRunner {
public:
    using ProgramRunner::ProgramRunner;

    Result<void> start(const Cartridge& cartridge) override {
        if (auto opened = open_lua(); !opened) return opened;
        moment_.budget.remaining = instruction_budget_;
        if (auto loaded = load_program(moment_.lua, cartridge, level_); !loaded) return loaded;
        detect_callback_rate();
        moment_.budget.remaining = instruction_budget_;
        return call_callback("_init");
    }

    Result<void> run_frame() override;
};

Result<void> CallbackRunner::run_frame() {
    moment_.budget.remaining = instruction_budget_;
    if (auto updated = call_callback(moment_.callback_hz == 60 ? "_update60" : "_update"); !updated) return updated;
    if (auto drawn = call_callback("_draw"); !drawn) return drawn;
    moment_.state.previous_input_mask = moment_.state.input_mask;
    if (moment_.state.frame != std::numeric_limits<uint64_t>::max()) ++moment_.state.frame;
    return {};
}
}  // namespace

std::unique_ptr<ProgramRunner> make_callback_runner(LuaMemory& memory, MachineMoment& moment,
                                                    uint64_t instruction_budget) {
    return std::make_unique<CallbackRunner>(memory, moment, instruction_budget, CompatibilityLevel::headless_subset);
}

}  // namespace quorlet::machine
