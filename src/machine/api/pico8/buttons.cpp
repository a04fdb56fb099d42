// btnp at level 1: a button held on counts as pressed again after a delay and
// then at an interval, read from 0x5F5C and 0x5F5D in 30 Hz frames (0: the
// defaults, 15 and 4; a delay of 255: never again). At 60 Hz both are doubled,
// so the repeat keeps its pace in time. The frame loop keeps the count of
// frames each button has been held (MachineState::button_frames).
#include <cstdint>

#include "machine/api/arguments.hpp"
#include "machine/api/pico8/library_groups.hpp"
#include "machine/api/pico8/pico8_functions.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::machine {
namespace {

constexpr uint32_t kDefaultDelay = 15;
constexpr uint32_t kDefaultInterval = 4;
constexpr uint8_t kNeverRepeat = 255;

bool pressed(const MachineState& s, unsigned bit) {
    const uint32_t held = s.button_frames[bit];
    if (held == 1) return true;
    if (held == 0) return false;
    const uint8_t delay_byte = s.ram[kButtonRepeatDelayAddress];
    if (delay_byte == kNeverRepeat) return false;
    const uint32_t scale = s.callback_hz == 60 ? 2 : 1;
    const uint32_t delay = (delay_byte == 0 ? kDefaultDelay : delay_byte) * scale;
    const uint8_t interval_byte = s.ram[kButtonRepeatIntervalAddress];
    const uint32_t interval = (interval_byte == 0 ? kDefaultInterval : interval_byte) * scale;
    const uint32_t since_press = held - 1;
    return since_press >= delay && (since_press - delay) % interval == 0;
}

}  // namespace

// btnp([button, [player]]): without a button, the mask of every pressed one.
int pico8::btnp(lua_State* L) {
    const bool whole_mask = arg_missing(L, 1);
    const int64_t button = whole_mask ? 0 : arg_i64(L, 1);
    const int64_t player = arg_missing(L, 2) ? 0 : arg_i64(L, 2);
    const MachineState& s = api_state(L);
    if (whole_mask) {
        uint32_t mask = 0;
        for (unsigned bit = 0; bit < 16; ++bit) {
            if (pressed(s, bit)) mask |= 1u << bit;
        }
        lua_pushinteger(L, mask);
        return 1;
    }
    const auto b = static_cast<uint64_t>(button);
    const auto p = static_cast<uint64_t>(player);
    lua_pushboolean(L, b <= 5 && p <= 1 && pressed(s, static_cast<unsigned>(p * 8 + b)));
    return 1;
}

void count_held_buttons(MachineState& s) {
    for (unsigned bit = 0; bit < 16; ++bit) {
        uint16_t& frames = s.button_frames[bit];
        if (((unsigned{s.input_mask} >> bit) & 1u) == 0) {
            frames = 0;
        } else if (frames != UINT16_MAX) {
            ++frames;
        }
    }
}

}  // namespace quorlet::machine
