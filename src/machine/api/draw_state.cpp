// Draw-state functions: pen colour, camera, clip rectangle, palettes and
// transparency. None of them draws or counts as a draw call.
#include <algorithm>
#include <array>

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/level_zero_functions.hpp"
#include "machine/api/optional_arguments.hpp"
#include "machine/api/surface.hpp"

namespace quorlet::machine {
namespace {

constexpr int32_t kCoordinateMin = -32768;
constexpr int32_t kCoordinateMax = 32767;

constexpr std::array<uint8_t, 16> kIdentityPalette{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

namespace level_zero {

int color(lua_State* L) {
    bool given = !arg_missing(L, 1);
    uint8_t colour = given ? colour_index(arg_i64(L, 1)) : 0;
    MachineState& s = api_state(L);
    uint8_t previous = s.draw_color;
    if (given) s.draw_color = colour;
    lua_pushinteger(L, previous);
    return 1;
}

// camera(x, y): only the first two arguments are read; a missing or nil one
// counts as 0.
int camera(lua_State* L) {
    int32_t x = std::clamp(opt_i32(L, 1, 0), kCoordinateMin, kCoordinateMax);
    int32_t y = std::clamp(opt_i32(L, 2, 0), kCoordinateMin, kCoordinateMax);
    MachineState& s = api_state(L);
    int32_t previous_x = s.camera_x, previous_y = s.camera_y;
    s.camera_x = x;
    s.camera_y = y;
    lua_pushinteger(L, previous_x);
    lua_pushinteger(L, previous_y);
    return 2;
}

// clip(x, y, w, h): only the first four arguments are read; unless all four
// are given (not nil), the clip rectangle is reset to the whole screen.
int clip(lua_State* L) {
    ClipRect clip;
    bool all_given = true;
    for (int i = 1; i <= 4; ++i) all_given = all_given && !arg_missing(L, i);
    if (all_given) {
        clip.x = std::clamp(arg_i32(L, 1), kCoordinateMin, kCoordinateMax);
        clip.y = std::clamp(arg_i32(L, 2), kCoordinateMin, kCoordinateMax);
        clip.width = std::clamp(arg_i32(L, 3), 0, 128);
        clip.height = std::clamp(arg_i32(L, 4), 0, 128);
    }
    MachineState& s = api_state(L);
    ClipRect previous = s.clip;
    s.clip = clip;
    lua_pushinteger(L, previous.x);
    lua_pushinteger(L, previous.y);
    lua_pushinteger(L, previous.width);
    lua_pushinteger(L, previous.height);
    return 4;
}

int pal(lua_State* L) {
    bool reset = arg_missing(L, 1) || arg_missing(L, 2);
    int64_t from = opt_i64(L, 1, 0);
    int64_t to = opt_i64(L, 2, 0);
    int64_t which = opt_i64(L, 3, 0);
    MachineState& s = api_state(L);
    if (reset) {
        s.draw_palette = kIdentityPalette;
        s.display_palette = kIdentityPalette;
    } else {
        auto& palette = which == 1 ? s.display_palette : s.draw_palette;
        palette[colour_index(from)] = colour_index(to);
    }
    return 0;
}

int palt(lua_State* L) {
    bool reset = arg_missing(L, 1);
    uint8_t colour = reset ? 0 : colour_index(arg_i64(L, 1));
    bool transparent = opt_bool(L, 2, true);
    auto& table = api_state(L).transparent;
    if (reset) {
        table.fill(false);
        table[0] = true;
    } else {
        table[colour] = transparent;
    }
    return 0;
}

// Frames are driven by the host; flip has nothing to do.
int flip(lua_State*) { return 0; }

}  // namespace level_zero

}  // namespace quorlet::machine
