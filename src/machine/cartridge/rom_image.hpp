// The 32 KiB ROM image: cartridge data at its memory addresses, then the
// program region, plain or compressed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "machine/cartridge/cartridge.hpp"

namespace quorlet::machine {

inline constexpr size_t kRomSize = 32768;
inline constexpr size_t kProgramAddress = 0x4300;
inline constexpr size_t kProgramRegionSize = 0x3D00;
inline constexpr size_t kLegacyCapacity = 65536;

// The program bytes of a program region (15616 bytes): decompressed when it
// starts with a PXA or legacy mark, else the bytes up to the first zero.
std::expected<std::vector<uint8_t>, CartridgeError> decode_program_region(std::span<const uint8_t> region);

// A ROM image, or the payload of an image cartridge (the version byte follows
// the ROM there); `kind` is recorded in the result.
std::expected<Cartridge, CartridgeError> parse_rom_image(std::span<const uint8_t> bytes, CartridgeKind kind);

// Whether `bytes` can be a code-only ROM: shorter than a ROM image and starting
// with the mark of a compressed program.
bool looks_like_code_only_rom(std::span<const uint8_t> bytes);

// A code-only ROM: its program, with the memory image every cartridge starts
// from and no data.
std::expected<Cartridge, CartridgeError> parse_code_only_rom(std::span<const uint8_t> bytes);

}  // namespace quorlet::machine
