// A StepMeter started only once the steps counted could be charged: until
// they pass the free allowance a call costs nothing, so a call that takes a
// few steps never looks the budget up. What a call is charged stays the same.
#pragma once

#include <cstdint>

#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

class LazyMeter {
public:
    explicit LazyMeter(lua_State* L) : L_(L) {}

    void tick(uint64_t steps) {
        if (!started_) {
            pending_ += steps;
            if (pending_ <= kFreeStepsPerCall) return;
            steps = 0;
            start();
        }
        meter_.tick(steps);
    }

    // The meter itself, started, for code that ticks a StepMeter.
    StepMeter* meter() {
        if (!started_) start();
        return &meter_;
    }

    void finish() {
        if (started_) meter_.finish();
    }

private:
    void start() {
        meter_ = start_meter(L_);
        started_ = true;
        meter_.tick(pending_);
    }

    lua_State* L_;
    StepMeter meter_{};
    uint64_t pending_ = 0;
    bool started_ = false;
};

}  // namespace quorlet::machine
