// Single notes poked into memory, measured in the samples: pitch, length,
// volume, the shape of each waveform and what the filter switches do.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace quorlet::audio {
namespace {

using testing::Memory;
using testing::tone;

TEST(Synth, PitchesSoundAtTheirFrequency) {
    for (int pitch : {0, 12, 24, 33, 45, 57, 63}) {
        for (int waveform : {0, 2, 3, 7}) {
            Memory memory;
            memory.set_sfx(0, 64, {tone(pitch, waveform)});
            const auto samples = testing::play_alone(memory, 0, 64 * kTickSamples);
            const double hz = testing::dominant_hz(samples, 1024, 8192);
            EXPECT_NEAR(hz / testing::pitch_hz(pitch), 1.0, 0.01) << "pitch " << pitch << " waveform " << waveform;
        }
    }
}

TEST(Synth, ANoteLastsItsSpeedInTicks) {
    for (int speed : {1, 5, 16, 255}) {
        Memory memory;
        memory.set_sfx(0, speed, {tone(40, 3), tone(40, 3, 0)});
        const size_t length = static_cast<size_t>(speed) * kTickSamples;
        const auto samples = testing::play_alone(memory, 0, length + 2 * kTickSamples);
        EXPECT_GT(testing::rms(samples, length - kTickSamples, length), 1000) << "speed " << speed;
        EXPECT_EQ(testing::rms(samples, length, samples.size()), 0) << "speed " << speed;
    }
}

TEST(Synth, VolumeScalesTheLevel) {
    Memory memory;
    memory.set_sfx(0, 8, {tone(33, 0, 7)});
    const double full = testing::rms(testing::play_alone(memory, 0, 8 * kTickSamples), 0, 8 * kTickSamples);
    for (int volume = 0; volume < 7; ++volume) {
        memory.set_sfx(0, 8, {tone(33, 0, volume)});
        const double level = testing::rms(testing::play_alone(memory, 0, 8 * kTickSamples), 0, 8 * kTickSamples);
        EXPECT_NEAR(level / full, volume / 7.0, 0.01) << "volume " << volume;
    }
}

// The share of samples above zero, and of steps that rise.
struct Shape {
    double high = 0;
    double rising = 0;
};

Shape shape_of(const std::vector<int16_t>& samples) {
    Shape shape;
    for (size_t i = 1; i < samples.size(); ++i) {
        shape.high += samples[i] > 0 ? 1 : 0;
        shape.rising += samples[i] > samples[i - 1] ? 1 : 0;
    }
    shape.high /= static_cast<double>(samples.size() - 1);
    shape.rising /= static_cast<double>(samples.size() - 1);
    return shape;
}

TEST(Synth, EachWaveformHasItsShape) {
    constexpr int kPitch = 21;  // 220 Hz: about 100 samples a period
    auto play = [](int waveform) {
        Memory memory;
        memory.set_sfx(0, 32, {tone(kPitch, waveform)});
        return testing::play_alone(memory, 0, 32 * kTickSamples);
    };
    EXPECT_NEAR(shape_of(play(3)).high, 0.5, 0.02) << "square";
    EXPECT_NEAR(shape_of(play(4)).high, 0.25, 0.02) << "pulse, narrower";
    EXPECT_NEAR(shape_of(play(2)).rising, 1.0, 0.03) << "saw";
    EXPECT_NEAR(shape_of(play(1)).rising, 0.875, 0.03) << "tilted saw";
    EXPECT_NEAR(shape_of(play(0)).rising, 0.5, 0.03) << "triangle";
    EXPECT_NEAR(testing::dominant_hz(play(5), 0, 4096) / testing::pitch_hz(kPitch), 2.0, 0.02)
        << "the organ's second harmonic leads";

    // Noise: no frequency stands out the way a tone's does.
    auto peak_over_mean = [](const std::vector<int16_t>& samples) {
        const auto m = testing::spectrum(samples, 0, 4096);
        double sum = 0;
        for (double v : m) sum += v;
        return *std::max_element(m.begin(), m.end()) / (sum / static_cast<double>(m.size()));
    };
    EXPECT_LT(peak_over_mean(play(6)), 40);
    EXPECT_GT(peak_over_mean(play(0)), 200);
}

// Energy of the spectrum within [low, high) Hz.
double band_energy(const std::vector<int16_t>& samples, size_t from, double low, double high) {
    const auto m = testing::spectrum(samples, from, 4096);
    double sum = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const double hz = testing::bin_hz(i, 4096);
        if (hz >= low && hz < high) sum += m[i] * m[i];
    }
    return sum;
}

TEST(Synth, FilterSwitchesChangeTheSound) {
    constexpr int kPitch = 33;
    const double f = testing::pitch_hz(kPitch);
    auto play = [](int waveform, const Filters& filters, int notes = 1) {
        Memory memory;
        memory.set_sfx(0, 32,
                       notes == 1 ? std::initializer_list<Note>{tone(kPitch, waveform)}
                                  : std::initializer_list<Note>{tone(kPitch, waveform), tone(kPitch, waveform, 0)},
                       0, 0, encode_filters(filters));
        return testing::play_alone(memory, 0, 64 * kTickSamples);
    };
    const auto plain = play(3, {});
    const auto octave = play(3, {.detune = 2});
    EXPECT_GT(band_energy(octave, 0, f / 2 - 20, f / 2 + 20), 10 * band_energy(plain, 0, f / 2 - 20, f / 2 + 20))
        << "detune 2 adds a voice an octave down to the square";

    const auto& square = plain;
    const auto damped = play(3, {.dampen = 2});
    EXPECT_LT(band_energy(damped, 0, 4000, 11025), 0.2 * band_energy(square, 0, 4000, 11025)) << "dampen";
    EXPECT_LT(band_energy(damped, 0, 4000, 11025), band_energy(play(3, {.dampen = 1}), 0, 4000, 11025))
        << "dampen 2 is stronger than dampen 1";

    // Reverb: the note echoes on after it ends, 2 or 4 ticks.
    const size_t end = 32 * kTickSamples;
    const auto dry = play(0, {}, 2);
    EXPECT_EQ(testing::rms(dry, end, end + kTickSamples), 0);
    const auto short_echo = play(0, {.reverb = 1}, 2);
    EXPECT_GT(testing::rms(short_echo, end, end + 2 * kTickSamples), 1000);
    EXPECT_EQ(testing::rms(short_echo, end + 2 * kTickSamples, end + 3 * kTickSamples), 0);
    const auto long_echo = play(0, {.reverb = 2}, 2);
    EXPECT_GT(testing::rms(long_echo, end + 3 * kTickSamples, end + 4 * kTickSamples), 1000);

    // Noise at a low pitch is dark; with the noise switch it is white.
    Memory memory;
    memory.set_sfx(0, 32, {tone(0, 6)});
    const auto dark = testing::play_alone(memory, 0, 4096);
    memory.set_sfx(0, 32, {tone(0, 6)}, 0, 0, encode_filters({.noise = true}));
    const auto white = testing::play_alone(memory, 0, 4096);
    EXPECT_LT(band_energy(dark, 0, 5000, 11025), 0.01 * band_energy(dark, 0, 0, 5000));
    EXPECT_GT(band_energy(white, 0, 5000, 11025), 0.5 * band_energy(white, 0, 0, 5000));
}

TEST(Synth, FilterByteLayout) {
    const struct {
        uint8_t byte;
        Filters filters;
    } cases[] = {
        {0, {}},
        {1, {}},  // the editor's mode
        {2, {.noise = true}},
        {4, {.buzz = true}},
        {8, {.detune = 1}},
        {16, {.detune = 2}},
        {24, {.reverb = 1}},
        {48, {.reverb = 2}},
        {72, {.dampen = 1}},
        {144, {.dampen = 2}},
        {2 + 4 + 16 + 48 + 144, {.noise = true, .buzz = true, .detune = 2, .reverb = 2, .dampen = 2}},
    };
    for (const auto& c : cases) {
        const Filters f = decode_filters(c.byte);
        EXPECT_EQ(f.noise, c.filters.noise) << int{c.byte};
        EXPECT_EQ(f.buzz, c.filters.buzz) << int{c.byte};
        EXPECT_EQ(f.detune, c.filters.detune) << int{c.byte};
        EXPECT_EQ(f.reverb, c.filters.reverb) << int{c.byte};
        EXPECT_EQ(f.dampen, c.filters.dampen) << int{c.byte};
    }
}

TEST(Synth, WaveformInstrumentLoopsItsSamples) {
    Memory memory;
    // Sound effect 0 as a waveform instrument: a square of 64 samples.
    for (size_t s = 0; s < kWaveSamples; ++s) memory.bytes[kSfxAddress + s] = s < 32 ? 0x60 : 0xa0;
    memory.bytes[kSfxAddress + 66] = 0x80;
    memory.set_sfx(1, 32, {tone(33, 0, 7, 0, true)});
    const auto samples = testing::play_alone(memory, 1, 32 * kTickSamples);
    EXPECT_NEAR(testing::dominant_hz(samples, 0, 4096) / 440.0, 1.0, 0.01);
    EXPECT_NEAR(shape_of(samples).high, 0.5, 0.02);

    memory.bytes[kSfxAddress + 65] = 1;  // an octave lower
    const auto lower = testing::play_alone(memory, 1, 32 * kTickSamples);
    EXPECT_NEAR(testing::dominant_hz(lower, 0, 4096) / 220.0, 1.0, 0.01);
}

}  // namespace
}  // namespace quorlet::audio
