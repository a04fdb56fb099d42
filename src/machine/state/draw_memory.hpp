// Level 1 keeps the draw state where PICO-8 0.2 does, in memory at
// 0x5F00-0x5F3F, with the hardware state after it at 0x5F40-0x5F7F: peek,
// poke, memcpy and memset see and change it, and the API functions read it
// from here on every call. Level 0 keeps its draw state in MachineState and
// never reads these addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/fixed_point.hpp"
#include "machine/memory_map.hpp"

namespace quorlet::machine {

// Draw palette: colour c draws as the low nibble of entry c; bit 4 (0x10)
// makes c transparent for spr, sspr, map and tline (palt).
inline constexpr size_t kDrawPaletteAddress = 0x5F00;
inline constexpr uint8_t kTransparentBit = 0x10;
// Display palette: screen colour c shows as entry c, 0-15 or 128-143. Only
// bit 7 and the low nibble count, so any byte names one of the 32 colours.
inline constexpr size_t kDisplayPaletteAddress = 0x5F10;

// The frame index of a display palette entry: 0-15, or 16-31 for 128-143.
inline uint8_t display_index(uint8_t entry) { return static_cast<uint8_t>((entry & 0x0F) | ((entry & 0x80) >> 3)); }
// Clip rectangle x0, y0, x1, y1 in screen pixels, x1 and y1 exclusive.
inline constexpr size_t kClipAddress = 0x5F20;
inline constexpr size_t kPenColourAddress = 0x5F25;  // low nibble: colour; high nibble: secondary (fill pattern)
inline constexpr size_t kCursorXAddress = 0x5F26;
inline constexpr size_t kCursorYAddress = 0x5F27;
inline constexpr size_t kCameraXAddress = 0x5F28;  // signed 16-bit, little-endian
inline constexpr size_t kCameraYAddress = 0x5F2A;
// 0 normal; 1, 2, 3 stretch the left half, the top half or the top-left
// quarter; 5, 6, 7 mirror them; 129, 130, 131 flip horizontally, vertically
// or both; 133, 134, 135 rotate by 90, 180 or 270 degrees clockwise.
inline constexpr size_t kScreenModeAddress = 0x5F2C;
inline constexpr size_t kFillPatternAddress = 0x5F31;       // 16-bit pattern, little-endian
// Fill pattern flags, the fraction bits of fillp's argument: bit 0 (0x0.8)
// makes the pattern's 1 bits transparent, bit 1 (0x0.4) applies the pattern to
// sprites, bit 2 (0x0.2) applies the secondary palette to every drawing call.
inline constexpr size_t kFillPatternFlagsAddress = 0x5F33;
inline constexpr uint8_t kPatternTransparentFlag = 0x01;
// Bit 0: a colour argument with bit 0x1000 set carries its own fill pattern in
// its fraction and its flags in bits 0x0700.
inline constexpr size_t kColourFillPatternAddress = 0x5F34;
inline constexpr size_t kLineInvalidAddress = 0x5F35;  // nonzero: line(x, y) only sets the end point
inline constexpr size_t kTlineMaskXAddress = 0x5F38;
inline constexpr size_t kTlineMaskYAddress = 0x5F39;
inline constexpr size_t kTlineOffsetXAddress = 0x5F3A;
inline constexpr size_t kTlineOffsetYAddress = 0x5F3B;
inline constexpr size_t kLineEndXAddress = 0x5F3C;  // signed 16-bit, little-endian
inline constexpr size_t kLineEndYAddress = 0x5F3E;

// Hardware state read by level 1.
// The sheet and the screen sit at 0x00 or 0x60 (0x80, 0xA0, 0xC0 and 0xE0
// too since PICO-8 0.2.4) times 256: every placement PICO-8 offers is a
// multiple of 0x2000, so the low five bits are ignored and a surface never
// runs past the end of memory.
inline constexpr size_t kSpriteSheetMappingAddress = 0x5F54;
inline constexpr size_t kScreenMappingAddress = 0x5F55;
inline constexpr uint8_t kSurfaceMappingMask = 0xE0;
inline constexpr size_t kMapMappingAddress = 0x5F56;          // high byte of the map's address (0x20, or 0x80+)
inline constexpr size_t kMapWidthAddress = 0x5F57;            // cells per map row; 0 means 256
inline constexpr size_t kPrintAttributesAddress = 0x5F58;     // bit 0: the other bits apply; bit 7: custom font
inline constexpr size_t kButtonRepeatDelayAddress = 0x5F5C;   // 0: the default; 255: never repeat
inline constexpr size_t kButtonRepeatIntervalAddress = 0x5F5D;
inline constexpr size_t kSecondaryPaletteAddress = 0x5F60;    // pal(c0, c1, 2)
inline constexpr size_t kCustomFontAddress = 0x5600;

inline uint32_t surface_base(uint8_t mapping) {
    return uint32_t{static_cast<uint8_t>(mapping & kSurfaceMappingMask)} << 8;
}

// The draw state as the machine starts and as reset() leaves it: identity
// palettes with colour 0 transparent, the whole screen as clip, pen colour 6,
// cursor and camera at 0, no fill pattern, screen mode 0, no line end point.
inline void reset_draw_memory(MemoryImage& ram) {
    for (size_t c = 0; c < 16; ++c) {
        ram[kDrawPaletteAddress + c] = static_cast<uint8_t>(c);
        ram[kDisplayPaletteAddress + c] = static_cast<uint8_t>(c);
    }
    ram[kDrawPaletteAddress] |= kTransparentBit;
    ram[kClipAddress] = 0;
    ram[kClipAddress + 1] = 0;
    ram[kClipAddress + 2] = 128;
    ram[kClipAddress + 3] = 128;
    ram[kPenColourAddress] = 6;
    ram[kCursorXAddress] = 0;
    ram[kCursorYAddress] = 0;
    write_i16(ram, kCameraXAddress, 0);
    write_i16(ram, kCameraYAddress, 0);
    ram[kScreenModeAddress] = 0;
    write_i16(ram, kFillPatternAddress, 0);
    ram[kFillPatternFlagsAddress] = 0;
    ram[kColourFillPatternAddress] = 0;
    ram[kLineInvalidAddress] = 1;
    for (size_t a = kTlineMaskXAddress; a <= kTlineOffsetYAddress; ++a) ram[a] = 0;
    write_i16(ram, kLineEndXAddress, 0);
    write_i16(ram, kLineEndYAddress, 0);
}

// The hardware state level 1 reads, as the machine starts.
inline void reset_hardware_memory(MemoryImage& ram) {
    ram[kSpriteSheetMappingAddress] = 0x00;
    ram[kScreenMappingAddress] = 0x60;
    ram[kMapMappingAddress] = 0x20;
    ram[kMapWidthAddress] = 128;
    ram[kPrintAttributesAddress] = 0;
    ram[kButtonRepeatDelayAddress] = 0;
    ram[kButtonRepeatIntervalAddress] = 0;
    for (size_t c = 0; c < 16; ++c) ram[kSecondaryPaletteAddress + c] = static_cast<uint8_t>(c);
}

}  // namespace quorlet::machine
