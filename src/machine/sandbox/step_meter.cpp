#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

StepMeter start_meter(lua_State* L) {
    InstructionBudget* budget = budget_of(L);
    uint64_t first_settle = budget != nullptr ? kFreeStepsPerCall + kSettleInterval : UINT64_MAX;
    return StepMeter{L, budget, 0, 0, first_settle};
}

void StepMeter::settle() {
    // `taken` only grows by counts of real work, far below 2^64, but a bulk
    // tick near the top must not wrap the next settling point around.
    next_settle = taken > UINT64_MAX - kSettleInterval ? UINT64_MAX : taken + kSettleInterval;
    if (budget == nullptr || taken <= kFreeStepsPerCall) return;
    uint64_t due = taken - kFreeStepsPerCall - billed;
    billed += due;
    if (due > 0 && !budget->charge(due)) raise_budget_exhausted(L);
}

}  // namespace quorlet::machine
