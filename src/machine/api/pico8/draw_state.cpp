// Level 1's draw-state functions: each reads and writes the draw state in
// memory at 0x5F00-0x5F3F (and the secondary palette at 0x5F60), so a poke
// there and a call here are two ways to the same state.
#include <algorithm>
#include <array>

#include "machine/api/pico8/draw_arguments.hpp"
#include "machine/api/pico8/pico8_functions.hpp"
#include "machine/api/optional_arguments.hpp"
#include "machine/state/draw_memory.hpp"

namespace quorlet::machine::pico8 {
namespace {

constexpr uint8_t kDefaultPen = 6;

uint8_t byte_of(uint32_t fixed_bits) { return static_cast<uint8_t>((fixed_bits >> 16) & 0xFF); }

// pal's third argument: 0 the draw palette, 1 the display palette, 2 the
// secondary palette; other values change nothing.
void set_palette_entry(MemoryImage& ram, int32_t which, int32_t colour, uint8_t value) {
    const size_t c = static_cast<size_t>(colour & 0x0F);
    switch (which) {
        case 0:  // palt's bit stays as it was
            ram[kDrawPaletteAddress + c] = static_cast<uint8_t>((ram[kDrawPaletteAddress + c] & kTransparentBit) |
                                                                (value & 0x0F));
            break;
        case 1: ram[kDisplayPaletteAddress + c] = value; break;
        case 2: ram[kSecondaryPaletteAddress + c] = value; break;
        default: break;
    }
}

void reset_palettes(MemoryImage& ram) {
    for (size_t c = 0; c < 16; ++c) {
        ram[kDrawPaletteAddress + c] = static_cast<uint8_t>(c);
        ram[kDisplayPaletteAddress + c] = static_cast<uint8_t>(c);
        ram[kSecondaryPaletteAddress + c] = static_cast<uint8_t>(c);
    }
    ram[kDrawPaletteAddress] |= kTransparentBit;
}

// The transparency bits as palt's bitfield: colour 0 in bit 15.
uint16_t transparency_bitfield(const MemoryImage& ram) {
    uint16_t bits = 0;
    for (size_t c = 0; c < 16; ++c) {
        if (ram[kDrawPaletteAddress + c] & kTransparentBit) bits = static_cast<uint16_t>(bits | (0x8000u >> c));
    }
    return bits;
}

void set_transparent(MemoryImage& ram, size_t colour, bool transparent) {
    uint8_t& entry = ram[kDrawPaletteAddress + colour];
    entry = static_cast<uint8_t>(transparent ? entry | kTransparentBit : entry & ~kTransparentBit);
}

// 0x5F33's flag bits as the fraction bits fillp takes them in.
constexpr std::array<uint32_t, 3> kFlagFractions = {0x8000, 0x4000, 0x2000};

}  // namespace

int color(lua_State* L) {
    const uint8_t colour = arg_missing(L, 1) ? kDefaultPen : byte_of(fixed_bits_arg(L, 1));
    MemoryImage& ram = api_state(L).ram;
    const uint8_t previous = ram[kPenColourAddress];
    ram[kPenColourAddress] = colour;
    lua_pushinteger(L, previous);
    return 1;
}

// The camera is two signed 16-bit words: values wrap as PICO-8's numbers do.
int camera(lua_State* L) {
    const int32_t x = coordinate_arg(L, 1);
    const int32_t y = coordinate_arg(L, 2);
    MemoryImage& ram = api_state(L).ram;
    const int16_t previous_x = read_i16(ram, kCameraXAddress);
    const int16_t previous_y = read_i16(ram, kCameraYAddress);
    write_i16(ram, kCameraXAddress, x);
    write_i16(ram, kCameraYAddress, y);
    lua_pushinteger(L, previous_x);
    lua_pushinteger(L, previous_y);
    return 2;
}

// clip(x, y, w, h, clip_previous): unless all four of x, y, w, h are given the
// whole screen; with clip_previous the new rectangle is cut to the old one.
// Returns the old rectangle as x, y, w, h.
int clip(lua_State* L) {
    bool all_given = true;
    for (int i = 1; i <= 4; ++i) all_given = all_given && !arg_missing(L, i);
    const int32_t x = coordinate_arg(L, 1), y = coordinate_arg(L, 2);
    const int32_t w = coordinate_arg(L, 3), h = coordinate_arg(L, 4);
    const bool within_previous = opt_bool(L, 5, false);
    MemoryImage& ram = api_state(L).ram;
    const std::array<int64_t, 4> previous = {ram[kClipAddress], ram[kClipAddress + 1], ram[kClipAddress + 2],
                                             ram[kClipAddress + 3]};
    std::array<int64_t, 4> next = {0, 0, kSurfaceSize, kSurfaceSize};
    if (all_given) {
        next = {x, y, int64_t{x} + w, int64_t{y} + h};
        if (within_previous) {
            next = {std::max(next[0], previous[0]), std::max(next[1], previous[1]), std::min(next[2], previous[2]),
                    std::min(next[3], previous[3])};
        }
        for (int64_t& edge : next) edge = std::clamp<int64_t>(edge, 0, kSurfaceSize);
        next[2] = std::max(next[2], next[0]);
        next[3] = std::max(next[3], next[1]);
    }
    for (size_t i = 0; i < 4; ++i) ram[kClipAddress + i] = static_cast<uint8_t>(next[i]);
    lua_pushinteger(L, previous[0]);
    lua_pushinteger(L, previous[1]);
    lua_pushinteger(L, previous[2] - previous[0]);
    lua_pushinteger(L, previous[3] - previous[1]);
    return 4;
}

// pal(c0, c1, [p]), pal(table, [p]) for the entries 0-15 the table holds as
// numbers, and pal() resetting all three palettes and the transparency bits.
int pal(lua_State* L) {
    MemoryImage& ram = api_state(L).ram;
    if (lua_istable(L, 1)) {
        const int32_t which = coordinate_arg(L, 2);
        std::array<int, 16> values{};  // -1: not in the table
        for (int c = 0; c < 16; ++c) {
            values[static_cast<size_t>(c)] = -1;
            if (lua_rawgeti(L, 1, c) == LUA_TNUMBER) {
                values[static_cast<size_t>(c)] = byte_of(fixed_bits_arg(L, -1));
            }
            lua_pop(L, 1);
        }
        for (int c = 0; c < 16; ++c) {
            const int value = values[static_cast<size_t>(c)];
            if (value >= 0) set_palette_entry(ram, which, c, static_cast<uint8_t>(value));
        }
        return 0;
    }
    if (arg_missing(L, 1) || arg_missing(L, 2)) {
        reset_palettes(ram);
        return 0;
    }
    const int32_t colour = coordinate_arg(L, 1);
    const uint8_t value = byte_of(fixed_bits_arg(L, 2));
    const int32_t which = coordinate_arg(L, 3);
    set_palette_entry(ram, which, colour, value);
    return 0;
}

// palt(c, t) sets one colour's transparency; palt(bitfield) all sixteen,
// colour 0 in bit 15; palt() makes only colour 0 transparent. Returns the
// previous bitfield.
int palt(lua_State* L) {
    const bool reset = arg_missing(L, 1);
    const bool one_colour = !reset && !arg_missing(L, 2);
    const uint32_t first = reset ? 0 : fixed_bits_arg(L, 1);
    const bool transparent = one_colour && arg_bool(L, 2);
    MemoryImage& ram = api_state(L).ram;
    const uint16_t previous = transparency_bitfield(ram);
    if (one_colour) {
        set_transparent(ram, (first >> 16) & 0x0F, transparent);
    } else {
        const uint32_t bits = reset ? 0x8000 : (first >> 16) & 0xFFFF;
        for (size_t c = 0; c < 16; ++c) set_transparent(ram, c, (bits & (0x8000u >> c)) != 0);
    }
    lua_pushinteger(L, previous);
    return 1;
}

// fillp(p): the pattern in p's integer part, its flags in the fraction bits
// 0x0.8 (transparent), 0x0.4 (sprites) and 0x0.2 (secondary palette).
// Returns the previous value in the same form.
int fillp(lua_State* L) {
    const uint32_t bits = fixed_bits_arg(L, 1);
    MemoryImage& ram = api_state(L).ram;
    uint32_t previous = static_cast<uint32_t>(static_cast<uint16_t>(read_i16(ram, kFillPatternAddress))) << 16;
    uint8_t flags = 0;
    for (size_t i = 0; i < kFlagFractions.size(); ++i) {
        if (ram[kFillPatternFlagsAddress] & (1u << i)) previous |= kFlagFractions[i];
        if (bits & kFlagFractions[i]) flags = static_cast<uint8_t>(flags | (1u << i));
    }
    write_i16(ram, kFillPatternAddress, static_cast<int32_t>(bits >> 16));
    ram[kFillPatternFlagsAddress] = flags;
    lua_pushnumber(L, number_from_fixed(previous));
    return 1;
}

}  // namespace quorlet::machine::pico8
