// The cartridge character set: one byte per character, shown as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorlet::machine {

// Two tables. The cartridge table, which every level reads ROM programs
// with, keeps bytes 0x00-0x0F as themselves. The P8SCII table of level 1
// writes the control characters 0x01-0x0F as PICO-8 0.2 does in program text
// (superscripts; tab, newline and return stay themselves); the rest is the
// same.

// The UTF-8 text of one cartridge character (one or two code points).
std::string_view cartridge_character(uint8_t byte);

// Program bytes of a ROM as UTF-8 text, one character per byte.
std::string decode_code_bytes(std::span<const uint8_t> bytes);

// The UTF-8 text of one P8SCII character.
std::string_view p8scii_character(uint8_t byte);

// P8SCII bytes (a program's strings, text it prints) as UTF-8, one character
// per byte.
std::string p8scii_to_utf8(std::string_view bytes);

// UTF-8 text back to one byte per character: every character of the P8SCII
// table becomes its byte, with or without its variation selector; ASCII and
// every other byte are kept as they are.
std::string utf8_to_p8scii(std::string_view text);

}  // namespace quorlet::machine
