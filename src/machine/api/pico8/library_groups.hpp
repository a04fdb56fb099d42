// What level 1's library files share beyond their API functions
// (pico8_functions.hpp).
#pragma once

extern "C" {
#include <lua.h>
}

#include "machine/api/print_text.hpp"
#include "machine/state/machine_state.hpp"

namespace quorlet::machine {

// Before each frame: counts the frames each button of the input mask has been
// held, which btnp's repeat reads (buttons.cpp).
void count_held_buttons(MachineState& s);

// The value at `index` as level 1's print shows it (print.cpp).
void add_pico8_print_value(lua_State* L, int index, PrintText& text);

}  // namespace quorlet::machine
