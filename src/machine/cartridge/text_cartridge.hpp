// The .p8 text cartridge: detection and parsing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "machine/cartridge/cartridge.hpp"

namespace quorlet::machine {

inline constexpr size_t kMaxSourceCharacters = 65535;

// True for UTF-8 that starts with the full "pico-8 cartridge //" header line, a
// valid version line, and has a line starting with "__lua__".
bool looks_like_p8_text(std::span<const uint8_t> bytes);

// Sections by lower-case name, the program from `lua` and the data sections
// decoded over the default memory image.
std::expected<Cartridge, CartridgeError> parse_p8_text(std::span<const uint8_t> bytes);

}  // namespace quorlet::machine
