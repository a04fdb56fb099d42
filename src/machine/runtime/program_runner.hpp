// How a machine runs its program: one runner per level, chosen once when the
// machine is made. Level 0 (callback_runner.cpp) runs the program once and
// then calls the callbacks frame by frame; level 1 (pico8_runner.cpp) owns the
// coroutines, flip(), run() and the frame shown while a cycle overruns. Both
// work on the machine's LuaMemory and moment, which stay in place for the
// machine's life.
#pragma once

#include <cstdint>
#include <memory>

#include "core/encoding/error.hpp"
#include "machine/cartridge/cartridge.hpp"
#include "machine/runtime/machine_moment.hpp"
#include "machine/state/compatibility_level.hpp"
#include "machine/state/lua_memory.hpp"

namespace quorlet::machine {

class ProgramRunner {
public:
    ProgramRunner(LuaMemory& memory, MachineMoment& moment, uint64_t instruction_budget, CompatibilityLevel level);
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;
    virtual ~ProgramRunner() = default;

    // The Lua state, the program read in the level's language and run up to
    // where frames begin.
    virtual Result<void> start(const Cartridge& cartridge) = 0;
    // One frame; the machine's run_frame.
    virtual Result<void> run_frame() = 0;

protected:
    // The fresh sandboxed Lua state of a run with the API, through the library
    // prelude at level 1.
    Result<void> open_lua();
    // The callbacks' rate: 60 when the program defines _update60.
    void detect_callback_rate();
    // Calls the global `name` if it holds a function:
    // "PICO-8 {name} failed: {error}".
    Result<void> call_callback(const char* name);

    LuaMemory& memory_;
    MachineMoment& moment_;
    const uint64_t instruction_budget_;
    const CompatibilityLevel level_;
};

// Closes the moment's Lua state with the budget spent, so that finalizers run
// while it closes are stopped by the count hook after their first few
// instructions.
void close_lua(MachineMoment& moment);

std::unique_ptr<ProgramRunner> make_callback_runner(LuaMemory& memory, MachineMoment& moment,
                                                    uint64_t instruction_budget);
// The runner keeps its own copy of `cartridge` for run().
std::unique_ptr<ProgramRunner> make_pico8_runner(LuaMemory& memory, MachineMoment& moment, uint64_t instruction_budget,
                                                 const Cartridge& cartridge);

}  // namespace quorlet::machine
