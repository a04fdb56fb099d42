// The machine's random generator: a 64-bit linear congruential step whose top
// 53 bits become a fraction in [0, 1). Its whole state is MachineState::rng_state.
#pragma once

#include <bit>
#include <cstdint>

namespace quorlet::machine {

inline constexpr uint64_t kRngMultiplier = 0x5851F42D4C957F2Dull;
inline constexpr uint64_t kRngIncrement = 0x14057B7EF767814Full;
inline constexpr uint64_t kRngReseedMask = 0xA0761D6478BD642Full;

// Advances `state` one step and returns the new fraction.
inline double next_random_fraction(uint64_t& state) {
    state = state * kRngMultiplier + kRngIncrement;  // wraps modulo 2^64
    return static_cast<double>(state >> 11) * 0x1p-53;
}

// The state after srand(x): the bits of x as a double, so 0.0 and -0.0 differ.
inline uint64_t reseeded_state(double x) { return std::bit_cast<uint64_t>(x) ^ kRngReseedMask; }

// The state after srand() or srand(nil).
inline uint64_t reseeded_state() { return kRngReseedMask; }

}  // namespace quorlet::machine
