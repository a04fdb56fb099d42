#include "machine/api/pico8/pen.hpp"

namespace quorlet::machine {
namespace {

constexpr uint32_t kPatternInColourBit = 0x1000'0000;  // 0x1000.0000 of a colour argument

void apply_pen(MemoryImage& ram, PenArgument pen) {
    if (!pen.given) return;
    ram[kPenColourAddress] = static_cast<uint8_t>((pen.bits >> 16) & 0xFF);
    if ((ram[kColourFillPatternAddress] & 1) == 0 || (pen.bits & kPatternInColourBit) == 0) return;
    write_i16(ram, kFillPatternAddress, static_cast<int32_t>(pen.bits & 0xFFFF));
    ram[kFillPatternFlagsAddress] = static_cast<uint8_t>((pen.bits >> 24) & 0x07);
}

}  // namespace

Brush brush_for(MemoryImage& ram, PenArgument pen) {
    apply_pen(ram, pen);
    const uint8_t colours = ram[kPenColourAddress];
    return Brush{
        .ram = &ram,
        .screen_base = mapped_screen_base(ram),
        .window = memory_plot_window(ram),
        .pattern = read_u16(ram, kFillPatternAddress),
        .pattern_transparent = (ram[kFillPatternFlagsAddress] & kPatternTransparentFlag) != 0,
        .primary = draw_colour_of(ram, colours & 0x0F),
        .secondary = draw_colour_of(ram, static_cast<uint8_t>(colours >> 4)),
    };
}

}  // namespace quorlet::machine
