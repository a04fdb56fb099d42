// PICO-8 numbers are 16.16 fixed point: a signed 32-bit pattern whose high
// half is the integer part and whose low half is the fraction. Every
// conversion between a Lua number and that pattern, and every 2- and 4-byte
// access to memory, is written here once; the API, the peek operators and
// level 1's drawing all call these.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "machine/memory_map.hpp"

namespace quorlet::machine {

inline constexpr double kFixedOne = 65536.0;

// The number a 16.16 pattern stands for.
inline double number_from_fixed(uint32_t bits) { return static_cast<double>(static_cast<int32_t>(bits)) / kFixedOne; }

// v * 65536 truncated toward zero, saturating at the signed 32-bit range; NaN
// gives 0. How poke4 and dset store a number.
inline uint32_t fixed_truncated(double v) {
    const double scaled = v * kFixedOne;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -2147483648.0) return 0x80000000u;
    if (scaled >= 2147483647.0) return 0x7FFFFFFFu;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

// v * 65536 floored and wrapped to 32 bits, as PICO-8's numbers wrap; a value
// that is not finite gives 0. How a colour, a fill pattern or a texture
// coordinate is read.
inline uint32_t fixed_floored(double v) {
    const double scaled = std::floor(v * kFixedOne);
    if (!std::isfinite(scaled)) return 0;
    constexpr double kWrap = 4294967296.0;
    double wrapped = std::fmod(scaled, kWrap);
    if (wrapped < 0) wrapped += kWrap;
    return static_cast<uint32_t>(wrapped);
}

// An integer's 16.16 pattern: its low 16 bits become the integer part.
inline uint32_t fixed_from_integer(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) << 16); }

// The integer part of a number wrapped to 16 bits, as an address: the high
// half of its floored pattern.
inline uint16_t address_from_number(double v) { return static_cast<uint16_t>(fixed_floored(v) >> 16); }

// Little-endian words in memory; each byte's address wraps at the end of
// memory on its own.
inline uint16_t read_u16(const MemoryImage& ram, size_t address) {
    return static_cast<uint16_t>(ram[address & 0xFFFF] | (ram[(address + 1) & 0xFFFF] << 8));
}
inline int16_t read_i16(const MemoryImage& ram, size_t address) { return static_cast<int16_t>(read_u16(ram, address)); }
inline void write_u16(MemoryImage& ram, size_t address, uint32_t value) {
    ram[address & 0xFFFF] = static_cast<uint8_t>(value & 0xFF);
    ram[(address + 1) & 0xFFFF] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
inline void write_i16(MemoryImage& ram, size_t address, int64_t value) {
    write_u16(ram, address, static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
inline uint32_t read_u32(const MemoryImage& ram, size_t address) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{ram[(address + i) & 0xFFFF]} << (8 * i);
    return v;
}
inline void write_u32(MemoryImage& ram, size_t address, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) ram[(address + i) & 0xFFFF] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace quorlet::machine
