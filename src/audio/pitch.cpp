// The semitone table behind phase_increment.
#include "audio/pitch.hpp"

#include <algorithm>
#include <array>

#include "audio/audio_state.hpp"

namespace quorlet::audio {

namespace {

// 2^x for 0 <= x < 1 by its series, evaluated by the compiler.
constexpr double exp2_fraction(double x) {
    constexpr double kLn2 = 0.6931471805599453;
    const double y = x * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= y / n;
        sum += term;
    }
    return sum;
}

// C0 at 440 Hz * 2^(-33/12); one entry per 64th of a semitone of the lowest octave.
constexpr std::array<uint32_t, kOctaveFine> make_octave() {
    std::array<uint32_t, kOctaveFine> table{};
    const double c0 = 440.0 / exp2_fraction(0.75) / 4.0;  // 2^(33/12) = 4 * 2^(9/12)
    for (int i = 0; i < kOctaveFine; ++i) {
        const double hz = c0 * exp2_fraction(static_cast<double>(i) / kOctaveFine);
        table[static_cast<size_t>(i)] = static_cast<uint32_t>(hz / kSampleRate * 4294967296.0 + 0.5);
    }
    return table;
}

constexpr std::array<uint32_t, kOctaveFine> kOctave = make_octave();

constexpr uint64_t kNyquistIncrement = (uint64_t{1} << 31) - 1;

}  // namespace

uint32_t phase_increment(int32_t pitch_fine, uint32_t scale) {
    const auto pitch = static_cast<uint32_t>(std::clamp<int32_t>(pitch_fine, 0, kMaxPitchFine));
    const uint64_t base = static_cast<uint64_t>(kOctave[pitch % kOctaveFine]) << (pitch / kOctaveFine);
    return static_cast<uint32_t>(std::min((base * scale) >> 16, kNyquistIncrement));
}

}  // namespace quorlet::audio
