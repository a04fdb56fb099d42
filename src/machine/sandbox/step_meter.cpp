#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

StepMeter start_meter(lua_State* L) { return StepMeter{L, 0, 0, kFreeStepsPerCall + kSettleInterval}; }

void StepMeter::settle() {
    // `taken` only grows by counts of real work, far below 2^64, but a bulk
    // tick near the top must not wrap the next settling point around.
    next_settle = taken > UINT64_MAX - kSettleInterval ? UINT64_MAX : taken + kSettleInterval;
    if (taken <= kFreeStepsPerCall) return;
    InstructionBudget* budget = budget_of(L);
    if (budget == nullptr) {  // a state that is never charged
        next_settle = UINT64_MAX;
        billed = taken - kFreeStepsPerCall;
        return;
    }
    uint64_t due = taken - kFreeStepsPerCall - billed;
    billed += due;
    if (due > 0 && !budget->charge(due)) raise_budget_exhausted(L);
}

}  // namespace quorlet::machine
