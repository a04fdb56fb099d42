// Pixels of the 4-bit 128x128 surfaces (the sprite sheet and the screen,
// wherever either is mapped) and the plot window every drawing call of both
// levels clips to.
#pragma once

#include <algorithm>
#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "machine/api/arguments.hpp"
#include "machine/state/machine_state.hpp"

namespace quorlet::machine {

// Surface bases as the pixel functions take them.
inline constexpr uint32_t kSpriteSheetBase = kSpriteSheetAddress;
inline constexpr uint32_t kScreenBase = kScreenAddress;

// Colour arguments count modulo 16: their low 4 bits.
inline uint8_t colour_index(int64_t c) { return static_cast<uint8_t>(static_cast<uint64_t>(c) & 0x0F); }

// Row y starts at base + y*64; even x is the low nibble of byte x/2.
inline uint32_t pixel_address(uint32_t base, int64_t x, int64_t y) {
    return base + static_cast<uint32_t>(y) * 64 + static_cast<uint32_t>(x) / 2;
}

inline bool on_surface(int64_t x, int64_t y) { return x >= 0 && x < kSurfaceSize && y >= 0 && y < kSurfaceSize; }

// x and y must be on the surface.
inline uint8_t read_pixel(const MemoryImage& ram, uint32_t base, int64_t x, int64_t y) {
    uint8_t byte = ram[pixel_address(base, x, y)];
    return (x & 1) ? byte >> 4 : byte & 0x0F;
}

// x and y must be on the surface; only the pixel's nibble changes.
inline void write_pixel(MemoryImage& ram, uint32_t base, int64_t x, int64_t y, uint8_t colour) {
    uint8_t& byte = ram[pixel_address(base, x, y)];
    colour &= 0x0F;
    byte = (x & 1) ? static_cast<uint8_t>((byte & 0x0F) | (colour << 4)) : static_cast<uint8_t>((byte & 0xF0) | colour);
}

// A 64-byte surface row. Bases are multiples of 256 and rows are 64 bytes, so
// a row never straddles the end of memory; a base high in memory wraps to 0
// rather than reading past it.
inline uint8_t* surface_row(MemoryImage& ram, uint32_t base, int64_t y) {
    return ram.data() + ((base + static_cast<uint32_t>(y) * 64) & 0xFFFF);
}
inline const uint8_t* surface_row(const MemoryImage& ram, uint32_t base, int64_t y) {
    return ram.data() + ((base + static_cast<uint32_t>(y) * 64) & 0xFFFF);
}

inline uint8_t row_pixel(const uint8_t* row, int64_t x) {
    return static_cast<uint8_t>((row[x >> 1] >> ((x & 1) * 4)) & 0x0F);
}

inline void set_row_pixel(uint8_t* row, int64_t x, uint8_t colour) {
    const unsigned shift = static_cast<unsigned>(x & 1) * 4;
    uint8_t& byte = row[x >> 1];
    byte = static_cast<uint8_t>((byte & ~(0x0Fu << shift)) | (static_cast<unsigned>(colour & 0x0F) << shift));
}

// The body of pget and sget: the pixel (x, y) of the surface at `base`, or 0
// off the surface.
inline int push_surface_pixel(lua_State* L, uint32_t base) {
    int32_t x = arg_i32(L, 1);
    int32_t y = arg_i32(L, 2);
    uint8_t colour = on_surface(x, y) ? read_pixel(api_state(L).ram, base, x, y) : 0;
    lua_pushinteger(L, colour);
    return 1;
}

inline int32_t saturate_i32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Where a plot may land: the clip rectangle cut to the screen, half-open, in
// screen coordinates, with the camera that turns world points into screen
// points. Taken once per call so the pixel loops see plain integers. The
// arithmetic is 64-bit: a world point the 32-bit saturating rule would clamp
// lies outside the screen either way.
struct PlotWindow {
    int64_t camera_x, camera_y;
    int64_t left, top, right, bottom;  // right and bottom exclusive; empty when right <= left
};

inline PlotWindow plot_window(const MachineState& s) {
    const ClipRect& c = s.clip;
    return PlotWindow{
        .camera_x = s.camera_x,
        .camera_y = s.camera_y,
        .left = std::max<int64_t>(c.x, 0),
        .top = std::max<int64_t>(c.y, 0),
        .right = std::min<int64_t>(int64_t{c.x} + c.width, kSurfaceSize),
        .bottom = std::min<int64_t>(int64_t{c.y} + c.height, kSurfaceSize),
    };
}

// Whether screen point (sx, sy) lies inside the window.
inline bool in_window(const PlotWindow& w, int64_t sx, int64_t sy) {
    return sx >= w.left && sx < w.right && sy >= w.top && sy < w.bottom;
}

inline void count_draw_call(MachineState& s) {
    if (s.draw_calls != UINT64_MAX) ++s.draw_calls;
}

}  // namespace quorlet::machine
