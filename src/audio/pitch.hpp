// From a pitch in 64ths of a semitone to the oscillator's phase increment, by
// a table made at compile time: the same increments on every machine.
#pragma once

#include <cstdint>

namespace quorlet::audio {

inline constexpr int kPitchFine = 64;  // steps per semitone
inline constexpr int kOctaveFine = 12 * kPitchFine;
inline constexpr int32_t kMaxPitchFine = 8 * kOctaveFine - 1;  // eight octaves above C0

// Phase increment (2^-32 cycles per sample) of `pitch_fine` (0 is C0, 65.41 Hz;
// 33 * 64 is 440 Hz), scaled by `scale` (Q16, 65536 = 1) and kept below half
// the sample rate. Pitches below 0 play as 0.
uint32_t phase_increment(int32_t pitch_fine, uint32_t scale = 65536);

}  // namespace quorlet::audio
