// btn and btnp read the button masks the session sets before each frame. Bit
// p*8 + b is button b (0-5) of player p (0-1).
#include <cstdint>

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"

namespace quorlet::machine {
namespace {

struct ButtonMasks {
    uint16_t held;
    uint16_t previous;
};

ButtonMasks read_masks(const MachineState& s) { return {s.input_mask, s.previous_input_mask}; }

// Without a button, the whole mask as an integer; with one, whether its bit is
// set. Button and player compare as unsigned, so negative values are false.
template <uint16_t (*Select)(ButtonMasks)>
int query_buttons(lua_State* L) {
    bool whole_mask = arg_missing(L, 1);
    int64_t button = whole_mask ? 0 : arg_i64(L, 1);
    int64_t player = arg_missing(L, 2) ? 0 : arg_i64(L, 2);
    uint16_t mask = Select(read_masks(api_state(L)));
    if (whole_mask) {
        lua_pushinteger(L, mask);
        return 1;
    }
    auto b = static_cast<uint64_t>(button);
    auto p = static_cast<uint64_t>(player);
    lua_pushboolean(L, b <= 5 && p <= 1 && ((static_cast<unsigned>(mask) >> (p * 8 + b)) & 1u) != 0);
    return 1;
}

uint16_t held_buttons(ButtonMasks masks) { return masks.held; }

// Pressed means held now but not at the end of the previous frame: no repeat.
uint16_t pressed_buttons(ButtonMasks masks) { return static_cast<uint16_t>(masks.held & ~masks.previous); }

}  // namespace

namespace level_zero {

int btn(lua_State* L) { return query_buttons<held_buttons>(L); }

int btnp(lua_State* L) { return query_buttons<pressed_buttons>(L); }

}  // namespace level_zero

}  // namespace quorlet::machine
