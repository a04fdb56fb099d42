// Decoders of the data sections of a text cartridge into the memory image.
#pragma once

#include <expected>
#include <string_view>

#include "machine/cartridge/cartridge.hpp"

namespace quorlet::machine {

using SectionResult = std::expected<void, CartridgeError>;

// Sprite sheet: one hex digit per pixel, never fails (other characters are 0).
void decode_gfx_section(std::string_view text, MemoryImage& memory);
// Sprite flags at 0x3000 and map at 0x2000: hex byte pairs, white space ignored.
SectionResult decode_gff_section(std::string_view text, MemoryImage& memory);
SectionResult decode_map_section(std::string_view text, MemoryImage& memory);
// Sound effects: an 8-digit header and up to 32 five-digit notes per line.
SectionResult decode_sfx_section(std::string_view text, MemoryImage& memory);
// Music patterns: a flag digit and four bytes per line.
SectionResult decode_music_section(std::string_view text, MemoryImage& memory);

}  // namespace quorlet::machine
