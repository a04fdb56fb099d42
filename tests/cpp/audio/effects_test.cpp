// Each effect on a short sound effect, measured in the samples: where a slide
// ends, the vibrato's depth, a drop's end, the fade envelopes and the
// arpeggio's step rate.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace quorlet::audio {
namespace {

using testing::Memory;
using testing::tone;

// The frequency of each period between rising zero crossings in [from, to),
// with the period's middle sample.
struct Cycle {
    size_t at;
    double hz;
};

std::vector<Cycle> cycles(const std::vector<int16_t>& samples, size_t from, size_t to) {
    std::vector<Cycle> result;
    double last = -1;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double crossing = static_cast<double>(i - 1) + static_cast<double>(-samples[i - 1]) /
                                                                     static_cast<double>(samples[i] - samples[i - 1]);
            if (last >= 0)
                result.push_back({static_cast<size_t>((crossing + last) / 2), kSampleRate / (crossing - last)});
            last = crossing;
        }
    }
    return result;
}

double mean_hz(const std::vector<int16_t>& samples, size_t from, size_t to) {
    const auto found = cycles(samples, from, to);
    double sum = 0;
    for (const Cycle& c : found) sum += c.hz;
    return found.empty() ? 0 : sum / static_cast<double>(found.size());
}

constexpr size_t kTick = kTickSamples;

TEST(Effects, SlideGoesFromThePreviousNoteToItsOwn) {
    Memory memory;
    memory.set_sfx(0, 16, {tone(24), tone(36, 0, 7, kSlide)});
    const auto samples = testing::play_alone(memory, 0, 32 * kTick);
    EXPECT_NEAR(mean_hz(samples, 2 * kTick, 14 * kTick) / testing::pitch_hz(24), 1.0, 0.01);
    EXPECT_NEAR(mean_hz(samples, 23 * kTick, 25 * kTick) / testing::pitch_hz(30), 1.0, 0.02) << "halfway";
    EXPECT_NEAR(mean_hz(samples, 31 * kTick, 32 * kTick) / testing::pitch_hz(36), 1.0, 0.02) << "the end";
}

TEST(Effects, SlideMovesTheVolumeToo) {
    Memory memory;
    memory.set_sfx(0, 16, {tone(33, 0, 1), tone(33, 0, 7, kSlide)});
    const auto samples = testing::play_alone(memory, 0, 32 * kTick);
    const double start = testing::rms(samples, 16 * kTick, 17 * kTick);
    const double end = testing::rms(samples, 31 * kTick, 32 * kTick);
    EXPECT_NEAR(start / end, 1.4 / 7, 0.05);
}

TEST(Effects, VibratoSwingsAQuarterToneEachWay) {
    Memory memory;
    memory.set_sfx(0, 32, {tone(33, 0, 7, kVibrato)});
    const auto samples = testing::play_alone(memory, 0, 32 * kTick);
    double low = 1e9;
    double high = 0;
    for (const Cycle& c : cycles(samples, 0, 32 * kTick)) {
        low = std::min(low, c.hz);
        high = std::max(high, c.hz);
    }
    EXPECT_NEAR(high / 440.0, std::pow(2.0, 0.5 / 12), 0.004);
    EXPECT_NEAR(low / 440.0, std::pow(2.0, -0.5 / 12), 0.004);
}

TEST(Effects, DropFallsToNothingOverTheNote) {
    Memory memory;
    memory.set_sfx(0, 32, {tone(45, 0, 7, kDrop)});
    const auto samples = testing::play_alone(memory, 0, 32 * kTick);
    const double f = testing::pitch_hz(45);
    EXPECT_NEAR(mean_hz(samples, 0, kTick) / f, 1.0, 0.05);
    EXPECT_NEAR(mean_hz(samples, 15 * kTick, 17 * kTick) / f, 0.5, 0.05);
    EXPECT_LT(mean_hz(samples, 28 * kTick, 32 * kTick) / f, 0.15);
}

TEST(Effects, FadesRampTheVolume) {
    for (int effect : {kFadeIn, kFadeOut}) {
        Memory memory;
        memory.set_sfx(0, 8, {tone(33, 0, 7), tone(33, 0, 7, effect)});
        const auto samples = testing::play_alone(memory, 0, 16 * kTick);
        const double full = testing::rms(samples, 0, 8 * kTick);
        for (size_t tick = 0; tick < 8; ++tick) {
            const double level = testing::rms(samples, (8 + tick) * kTick, (9 + tick) * kTick) / full;
            const double share = (static_cast<double>(tick) + 0.5) / 8;  // the tick's middle
            EXPECT_NEAR(level, effect == kFadeIn ? share : 1 - share, 0.04) << "effect " << effect << " tick " << tick;
        }
    }
}

// Ticks between the arpeggio's changes of pitch in one note group.
std::vector<size_t> pitch_changes(const std::vector<int16_t>& samples, size_t ticks) {
    std::vector<size_t> changes;
    double previous = 0;
    for (size_t tick = 0; tick < ticks; ++tick) {
        const double hz = mean_hz(samples, tick * kTick, (tick + 1) * kTick);
        if (tick > 0 && std::abs(hz / previous - 1) > 0.05) changes.push_back(tick);
        previous = hz;
    }
    return changes;
}

TEST(Effects, ArpeggiosStepThroughTheirGroup) {
    const struct {
        int effect;
        int speed;
        size_t step;
    } cases[] = {{kArpeggioFast, 16, 4}, {kArpeggioSlow, 16, 8}, {kArpeggioFast, 8, 2}, {kArpeggioSlow, 8, 4}};
    for (const auto& c : cases) {
        Memory memory;
        memory.set_sfx(
            0, c.speed,
            {tone(33, 0, 7, c.effect), tone(37, 0, 7, c.effect), tone(40, 0, 7, c.effect), tone(45, 0, 7, c.effect)});
        const size_t ticks = 4 * static_cast<size_t>(c.speed);
        const auto samples = testing::play_alone(memory, 0, ticks * kTick);
        std::vector<size_t> expected;
        for (size_t t = c.step; t < ticks; t += c.step) expected.push_back(t);
        EXPECT_EQ(pitch_changes(samples, ticks), expected) << "effect " << c.effect << " speed " << c.speed;
        EXPECT_NEAR(mean_hz(samples, c.step * kTick, 2 * c.step * kTick) / testing::pitch_hz(37), 1.0, 0.02);
    }
}

}  // namespace
}  // namespace quorlet::audio
