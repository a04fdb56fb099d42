// The semitone table behind phase_increment, made by the compiler.
#include "audio/pitch.hpp"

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
        const auto twice = static_cast<uint64_t>(hz / kSampleRate * 8589934592.0);  // 2^33: in half units
        table[static_cast<size_t>(i)] = static_cast<uint32_t>((twice + 1) / 2);       // rounded half up
    }
    return table;
}

}  // namespace

constinit const std::array<uint32_t, kOctaveFine> kOctaveIncrements = make_octave();

}  // namespace quorlet::audio
