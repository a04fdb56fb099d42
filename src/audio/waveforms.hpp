// The eight waveforms, as integer functions of the oscillator's phase (32.32
// cycles): one period each, about +-32768 at full scale. The shapes are this
// engine's choice where the manual names them only: see docs/level1.md.
#pragma once

#include <cstdint>

namespace quorlet::audio {

enum Waveform : uint8_t {
    kTriangle = 0,
    kTiltedSaw = 1,
    kSaw = 2,
    kSquare = 3,
    kPulse = 4,
    kOrgan = 5,
    kNoise = 6,
    kPhaser = 7,
};

// Position in the period, 0..65535.
inline int32_t period_position(uint64_t phase) { return static_cast<int32_t>((phase >> 16) & 0xffff); }

// Starts at 0, peaks at a quarter, troughs at three quarters.
inline int32_t triangle_wave(uint64_t phase) {
    const int32_t y = period_position(phase);
    return y < 16384 ? 2 * y : y < 49152 ? 65536 - 2 * y : 2 * y - 131072;
}

// Rises for seven eighths of the period, falls in the last eighth.
inline int32_t tilted_saw_wave(uint64_t phase) {
    const int32_t y = period_position(phase);
    return y < 57344 ? -32768 + ((y * 9362) >> 13) : 32767 - (y - 57344) * 8;
}

inline int32_t saw_wave(uint64_t phase) { return period_position(phase) - 32768; }

inline int32_t square_wave(uint64_t phase) { return period_position(phase) < 32768 ? 32767 : -32768; }

// High for a quarter of the period.
inline int32_t pulse_wave(uint64_t phase) { return period_position(phase) < 16384 ? 32767 : -32768; }

// A triangle and, stronger, the triangle an octave up: the second harmonic leads.
inline int32_t organ_wave(uint64_t phase) { return (2 * triangle_wave(phase) + 3 * triangle_wave(phase * 2)) / 5; }

// Two triangles a 256th apart in frequency, beating slowly.
inline int32_t phaser_wave(uint64_t phase) { return (triangle_wave(phase) + triangle_wave(phase + (phase >> 8))) / 2; }

// Random values, one per `1 << shift` of phase, from a hash of the seed, the
// channel and the value's index: the same noise for the same state.
uint64_t noise_hash(uint64_t key);
inline int32_t noise_value(uint64_t key) { return static_cast<int32_t>(noise_hash(key) >> 48) - 32768; }

// Noise whose values change eight times a period, joined by straight lines,
// so its colour follows the pitch.
inline int32_t pitched_noise(uint64_t phase, uint64_t key, int shift = 29) {
    const uint64_t index = phase >> shift;
    const int32_t a = noise_value(key + index);
    const int32_t b = noise_value(key + index + 1);
    const int32_t fraction = static_cast<int32_t>((phase >> (shift - 16)) & 0xffff);
    return a + static_cast<int32_t>((static_cast<int64_t>(b - a) * fraction) >> 16);
}

}  // namespace quorlet::audio
