// What every level-1 drawing function reads from draw memory before it
// plots: the camera and clip as a PlotWindow, the surfaces' addresses, and
// the draw palette with its transparency bits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "machine/api/surface.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::machine {

// The clip rectangle's bytes are x0, y0, x1, y1 with x1 and y1 exclusive;
// bytes past the screen's edge clip at the edge, and x1 <= x0 clips
// everything.
inline PlotWindow memory_plot_window(const MemoryImage& ram) {
    return PlotWindow{
        .camera_x = read_i16(ram, kCameraXAddress),
        .camera_y = read_i16(ram, kCameraYAddress),
        .left = std::min<int64_t>(ram[kClipAddress], kSurfaceSize),
        .top = std::min<int64_t>(ram[kClipAddress + 1], kSurfaceSize),
        .right = std::min<int64_t>(ram[kClipAddress + 2], kSurfaceSize),
        .bottom = std::min<int64_t>(ram[kClipAddress + 3], kSurfaceSize),
    };
}

// The screen and sprite sheet may be remapped through 0x5F55 and 0x5F54.
inline uint32_t mapped_screen_base(const MemoryImage& ram) { return surface_base(ram[kScreenMappingAddress]); }
inline uint32_t mapped_sprite_sheet_base(const MemoryImage& ram) {
    return surface_base(ram[kSpriteSheetMappingAddress]);
}

inline uint8_t draw_colour_of(const MemoryImage& ram, uint8_t colour) {
    return ram[kDrawPaletteAddress + (colour & 0x0F)] & 0x0F;
}

inline bool is_transparent(const MemoryImage& ram, uint8_t colour) {
    return (ram[kDrawPaletteAddress + (colour & 0x0F)] & kTransparentBit) != 0;
}

}  // namespace quorlet::machine
