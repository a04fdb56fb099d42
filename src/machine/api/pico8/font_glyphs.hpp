// The built-in font, drawn for this machine: 3x5 glyphs in 4x6 cells for the
// codes below 0x80 and 7x5 glyphs in 8x6 cells for 0x80-0xFF. Codes 0x00-0x0F
// are control codes and have no glyph.
#pragma once

#include <array>
#include <cstdint>

namespace quorlet::machine {

inline constexpr int kGlyphRows = 5;
inline constexpr int kNarrowGlyphWidth = 3;
inline constexpr int kWideGlyphWidth = 7;
inline constexpr uint8_t kFirstWideCode = 0x80;

// One row per byte, top row first; bit 0 is the leftmost pixel, as in the
// custom font at 0x5600, so one drawing loop serves both fonts.
struct GlyphBitmap {
    std::array<uint8_t, kGlyphRows> rows{};
};

const std::array<GlyphBitmap, 256>& builtin_glyphs();

}  // namespace quorlet::machine
