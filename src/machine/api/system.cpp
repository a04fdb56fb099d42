// Time from the frame counter (never a clock), a few status values, and the
// sound calls a headless machine only counts.
#include <cstdint>
#include <limits>

extern "C" {
#include <lauxlib.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"

namespace quorlet::machine {
namespace {

struct Clock {
    uint64_t frame;
    uint32_t callback_hz;
};

Clock read_clock(const MachineState& s) { return {s.frame, s.callback_hz}; }

double seconds(Clock clock) { return static_cast<double>(clock.frame) / static_cast<double>(clock.callback_hz); }

}  // namespace

namespace level_zero {

// time() and t(): frames completed over the callback rate; arguments ignored.
int time(lua_State* L) {
    lua_pushnumber(L, seconds(read_clock(api_state(L))));
    return 1;
}

// stat(n): 7 the callback rate, 1 the time, anything else 0.0.
int stat(lua_State* L) {
    int64_t n = arg_i64(L, 1);
    Clock clock = read_clock(api_state(L));
    double value = n == 7 ? clock.callback_hz : n == 1 ? seconds(clock) : 0.0;
    lua_pushnumber(L, value);
    return 1;
}

// sfx(...) and music(...): count the call, play nothing, return nothing.
int audio(lua_State* L) {
    MachineState& s = api_state(L);
    if (s.audio_calls == std::numeric_limits<uint64_t>::max()) return luaL_error(L, "audio_calls counter overflow");
    ++s.audio_calls;
    return 0;
}

}  // namespace level_zero

}  // namespace quorlet::machine
