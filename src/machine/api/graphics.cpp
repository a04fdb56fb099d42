// Drawing functions: clear, points, lines, rectangles and sprite blits on the
// screen region of memory. Each converts all its arguments first (conversions
// may raise), then draws through the shared brush and blit, which clip before
// they loop.
#include <algorithm>
#include <cstring>

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/api/blit.hpp"
#include "machine/api/brush.hpp"
#include "machine/api/level_zero_functions.hpp"
#include "machine/api/optional_arguments.hpp"
#include "machine/api/surface.hpp"

namespace quorlet::machine {
namespace {

// The pen of a drawing call: its optional colour argument, else draw_color.
struct Pen {
    bool given;
    uint8_t colour;
};

Pen pen_argument(lua_State* L, int index) {
    if (arg_missing(L, index)) return Pen{false, 0};
    return Pen{true, colour_index(arg_i64(L, index))};
}

uint8_t screen_colour(const MachineState& s, Pen pen) {
    return s.draw_palette[pen.given ? pen.colour : s.draw_color & 0x0F] & 0x0F;
}

// The brush of a drawing call: its colour through the draw palette, on the
// screen, clipped to the clip rectangle; level 0 has no fill pattern.
Brush pen_brush(MachineState& s, Pen pen) {
    return solid_brush(s.ram, kScreenBase, plot_window(s), screen_colour(s, pen));
}

// Sheet colours through the draw palette, transparent ones skipped.
SpriteTarget sprite_target(const MachineState& s) {
    SpriteTarget target{
        .window = plot_window(s), .sheet_base = kSpriteSheetBase, .screen_base = kScreenBase, .inks = {}};
    for (size_t c = 0; c < 16; ++c) target.inks[c] = s.transparent[c] ? kSkipInk : s.draw_palette[c] & 0x0F;
    return target;
}

// The four coordinates and optional colour shared by line, rect and rectfill.
struct Corners {
    int32_t x0, y0, x1, y1;
    Pen pen;
};

Corners corner_arguments(lua_State* L) {
    Corners c;
    c.x0 = arg_i32(L, 1);
    c.y0 = arg_i32(L, 2);
    c.x1 = arg_i32(L, 3);
    c.y1 = arg_i32(L, 4);
    c.pen = pen_argument(L, 5);
    return c;
}

}  // namespace

namespace level_zero {

int cls(lua_State* L) {
    uint8_t c = colour_index(opt_i64(L, 1, 0));
    MachineState& s = api_state(L);
    std::memset(s.ram.data() + kScreenBase, c * 0x11, kScreenBytes);
    count_draw_call(s);
    return 0;
}

int pset(lua_State* L) {
    int32_t x = arg_i32(L, 1);
    int32_t y = arg_i32(L, 2);
    Pen pen = pen_argument(L, 3);
    MachineState& s = api_state(L);
    brush_plot(pen_brush(s, pen), x, y);
    count_draw_call(s);
    return 0;
}

int pget(lua_State* L) { return push_surface_pixel(L, kScreenBase); }

int rectfill(lua_State* L) {
    Corners c = corner_arguments(L);
    MachineState& s = api_state(L);
    brush_fill(pen_brush(s, c.pen), std::min(c.x0, c.x1), std::min(c.y0, c.y1), std::max(c.x0, c.x1),
               std::max(c.y0, c.y1));
    count_draw_call(s);
    return 0;
}

int rect(lua_State* L) {
    Corners c = corner_arguments(L);
    MachineState& s = api_state(L);
    const Brush brush = pen_brush(s, c.pen);
    brush_line(brush, c.x0, c.y0, c.x1, c.y0);
    brush_line(brush, c.x1, c.y0, c.x1, c.y1);
    brush_line(brush, c.x1, c.y1, c.x0, c.y1);
    brush_line(brush, c.x0, c.y1, c.x0, c.y0);
    count_draw_call(s);
    return 0;
}

int line(lua_State* L) {
    Corners c = corner_arguments(L);
    MachineState& s = api_state(L);
    brush_line(pen_brush(s, c.pen), c.x0, c.y0, c.x1, c.y1);
    count_draw_call(s);
    return 0;
}

int spr(lua_State* L) {
    // n's low 32 bits: sheet column (n mod 16) * 8, row (n >> 1) rounded down
    // to a multiple of 8 with an arithmetic shift.
    auto n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(arg_i64(L, 1))));
    int32_t x = arg_i32(L, 2);
    int32_t y = arg_i32(L, 3);
    int32_t w = std::clamp(opt_i32(L, 4, 1), 0, 256);
    int32_t h = std::clamp(opt_i32(L, 5, 1), 0, 256);
    bool flip_x = opt_bool(L, 6, false);
    bool flip_y = opt_bool(L, 7, false);
    SpriteBlit b{
        .sx = static_cast<int32_t>((static_cast<uint32_t>(n) << 3) & 0x78),
        .sy = (n >> 1) & ~7,
        .sw = w * 8,
        .sh = h * 8,
        .dx = x,
        .dy = y,
        .dw = w * 8,
        .dh = h * 8,
        .flip_x = flip_x,
        .flip_y = flip_y,
    };
    MachineState& s = api_state(L);
    draw_sprite_blit(s.ram, sprite_target(s), b);
    count_draw_call(s);
    return 0;
}

int sspr(lua_State* L) {
    SpriteBlit b;
    b.sx = arg_i32(L, 1);
    b.sy = arg_i32(L, 2);
    b.sw = arg_i32(L, 3);
    b.sh = arg_i32(L, 4);
    b.dx = arg_i32(L, 5);
    b.dy = arg_i32(L, 6);
    b.dw = opt_i32(L, 7, static_cast<int32_t>(b.sw));
    b.dh = opt_i32(L, 8, static_cast<int32_t>(b.sh));
    b.flip_x = opt_bool(L, 9, false);
    b.flip_y = opt_bool(L, 10, false);
    MachineState& s = api_state(L);
    draw_sprite_blit(s.ram, sprite_target(s), b);
    count_draw_call(s);
    return 0;
}

}  // namespace level_zero

}  // namespace quorlet::machine
