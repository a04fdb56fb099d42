// The cartridge character set: one byte per character, shown as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorlet::machine {

// The UTF-8 text of one cartridge character (one or two code points).
std::string_view cartridge_character(uint8_t byte);

// Program bytes of a ROM as UTF-8 text, one character per byte.
std::string decode_code_bytes(std::span<const uint8_t> bytes);

}  // namespace quorlet::machine
