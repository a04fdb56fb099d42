// From a pitch in 64ths of a semitone to the oscillator's phase increment, by
// a table made at compile time: the same increments on every machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorlet::audio {

inline constexpr int kPitchFine = 64;  // steps per semitone
inline constexpr int kOctaveFine = 12 * kPitchFine;
inline constexpr int32_t kMaxPitchFine = 8 * kOctaveFine - 1;  // eight octaves above C0

// Phase increment (2^-32 cycles per sample) of `pitch_fine` (0 is C0, 65.41 Hz;
// 33 * 64 is 440 Hz), scaled by `scale` (Q16, 65536 = 1) and kept below half
// the sample rate. Pitches below 0 play as 0.
// Increments of the lowest octave, one per 64th of a semitone.
extern const std::array<uint32_t, kOctaveFine> kOctaveIncrements;

inline uint32_t phase_increment(int32_t pitch_fine, uint32_t scale = 65536) {
    constexpr uint64_t kNyquistIncrement = (uint64_t{1} << 31) - 1;
    const auto pitch = static_cast<uint32_t>(std::clamp<int32_t>(pitch_fine, 0, kMaxPitchFine));
    const uint64_t base = static_cast<uint64_t>(kOctaveIncrements[pitch % kOctaveFine]) << (pitch / kOctaveFine);
    return static_cast<uint32_t>(std::min((base * scale) >> 16, kNyquistIncrement));
}

}  // namespace quorlet::audio
