// Where level 1's sprite functions find their data: the sprite sheet and the
// screen at the addresses 0x5F54 and 0x5F55 map them to, the map at 0x5F56
// with the width at 0x5F57, the sprite flags at 0x3000, and the ink each
// sheet colour draws in under the draw palette.
#pragma once

#include <array>
#include <cstdint>

#include "machine/api/blit.hpp"
#include "machine/api/pico8/draw_context.hpp"

namespace quorlet::machine {

inline constexpr uint32_t kSpriteFlagsBase = 0x3000;
// 0x5F36 bit 3: sprite 0 is drawn by map and tline like any other.
inline constexpr size_t kDrawFlagsAddress = 0x5F36;
inline constexpr uint8_t kDrawSpriteZeroBit = 0x08;
// 0x5F36 bit 4: pget, sget and mget read the byte at 0x5F5B, 0x5F59 and
// 0x5F5A outside the screen, the sprite sheet and the map, instead of 0.
inline constexpr uint8_t kOutsideValueBit = 0x10;
inline constexpr size_t kSgetOutsideAddress = 0x5F59;
inline constexpr size_t kMgetOutsideAddress = 0x5F5A;
inline constexpr size_t kPgetOutsideAddress = 0x5F5B;

inline uint8_t outside_value(const MemoryImage& ram, size_t address) {
    return (ram[kDrawFlagsAddress] & kOutsideValueBit) != 0 ? ram[address] : uint8_t{0};
}

// The map as 0x5F56 and 0x5F57 lay it out. Below 0x8000 it keeps PICO-8's
// classic shape: 0x2000 bytes from its base, the bytes past 0x2FFF continuing
// at 0x1000, so the default map has rows 0-31 at 0x2000 and rows 32-63 in the
// sprite sheet's lower half. From 0x8000 up it runs to the end of memory.
struct MapLayout {
    uint32_t base;
    int64_t width, height;

    // The address of cell (x, y), or -1 when the map has no such cell.
    int64_t cell_address(int64_t x, int64_t y) const {
        if (x < 0 || x >= width || y < 0 || y >= height) return -1;
        int64_t address = base + y * width + x;
        if (base < 0x8000 && address >= 0x3000) address -= 0x2000;
        return address & 0xFFFF;
    }
};

inline MapLayout map_layout(const MemoryImage& ram) {
    const uint32_t base = uint32_t{ram[kMapMappingAddress]} << 8;
    const int64_t width = ram[kMapWidthAddress] == 0 ? 256 : ram[kMapWidthAddress];
    const int64_t size = base >= 0x8000 ? 0x10000 - base : 0x2000;
    return MapLayout{.base = base, .width = width, .height = size / width};
}

inline uint8_t map_cell(const MemoryImage& ram, const MapLayout& map, int64_t x, int64_t y) {
    const int64_t address = map.cell_address(x, y);
    return address < 0 ? 0 : ram[static_cast<size_t>(address)];
}

// The screen colour each sheet colour draws in, or kSkipInk when the draw
// palette marks it transparent.
inline SpriteInks sprite_inks(const MemoryImage& ram) {
    SpriteInks inks;
    for (uint8_t c = 0; c < 16; ++c) inks[c] = is_transparent(ram, c) ? kSkipInk : draw_colour_of(ram, c);
    return inks;
}

// Everything a sprite draw reads from memory, taken once per call.
inline SpriteTarget sprite_target(const MemoryImage& ram) {
    return SpriteTarget{
        .window = memory_plot_window(ram),
        .sheet_base = mapped_sprite_sheet_base(ram),
        .screen_base = mapped_screen_base(ram),
        .inks = sprite_inks(ram),
    };
}

// Map cells that draw nothing: sprite 0 (unless 0x5F36 says otherwise) and
// sprites whose flags lack any of the layer bits asked for.
struct CellFilter {
    bool draw_sprite_zero;
    uint8_t layers;

    bool draws(const MemoryImage& ram, uint8_t sprite) const {
        if (sprite == 0 && !draw_sprite_zero) return false;
        return (ram[kSpriteFlagsBase + sprite] & layers) == layers;
    }
};

inline CellFilter cell_filter(const MemoryImage& ram, uint8_t layers) {
    return CellFilter{.draw_sprite_zero = (ram[kDrawFlagsAddress] & kDrawSpriteZeroBit) != 0, .layers = layers};
}

}  // namespace quorlet::machine
