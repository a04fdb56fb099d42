// The same state gives the same samples: whether or not earlier frames were
// rendered, after a copy of the state is restored, and for the same seed.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace quorlet::audio {
namespace {

using testing::Memory;
using testing::tone;

// Four busy channels: noise, a looping slide, an arpeggio, music with reverb and dampen.
Memory busy_memory() {
    Memory memory;
    memory.clear_music();
    memory.set_sfx(0, 3, {tone(20, 6), tone(40, 6, 5, kVibrato), tone(30, 6, 7, kDrop)}, 0, 3);
    memory.set_sfx(1, 5, {tone(24, 1), tone(36, 2, 6, kSlide), tone(29, 4, 5, kSlide)}, 0, 3);
    memory.set_sfx(2, 2,
                   {tone(33, 5, 7, kArpeggioFast), tone(37, 5, 7, kArpeggioFast), tone(40, 7, 7, kArpeggioFast),
                    tone(45, 3, 7, kArpeggioFast)},
                   0, 4, encode_filters({.detune = 1}));
    memory.set_sfx(3, 7, {tone(28, 0), tone(31, 3, 4, kFadeOut)}, 0, 2, encode_filters({.reverb = 1, .dampen = 1}));
    memory.set_pattern(0, {3, -1, -1, -1}, true, true);
    return memory;
}

AudioState busy_state(const Memory& memory, uint64_t seed) {
    AudioState state = new_audio_state(seed);
    request_music(state, memory.view(), {.n = 0, .channel_mask = 8});
    for (int n = 0; n < 3; ++n) request_sfx(state, memory.view(), {.n = n, .channel = n});
    return state;
}

std::vector<int16_t> frames(AudioState& state, const Memory& memory, uint64_t first, int count, int hz) {
    std::vector<int16_t> samples;
    for (uint64_t f = first; f < first + static_cast<uint64_t>(count); ++f) {
        const auto frame = testing::render_samples(state, memory, samples_in_frame(f, hz));
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    return samples;
}

TEST(Determinism, AFrameDoesNotDependOnWhetherEarlierFramesWereRendered) {
    const Memory memory = busy_memory();
    for (int hz : {30, 60}) {
        AudioState rendered = busy_state(memory, 7);
        AudioState skipped = busy_state(memory, 7);
        frames(rendered, memory, 0, 45, hz);
        for (uint64_t f = 0; f < 45; ++f) advance(skipped, memory.view(), samples_in_frame(f, hz));
        EXPECT_EQ(frames(rendered, memory, 45, 10, hz), frames(skipped, memory, 45, 10, hz)) << hz << " Hz";
    }
}

TEST(Determinism, ARestoredCopyPlaysTheSameAgain) {
    const Memory memory = busy_memory();
    AudioState state = busy_state(memory, 7);
    frames(state, memory, 0, 20, 30);
    const AudioState captured = state;
    const auto first = frames(state, memory, 20, 30, 30);
    state = captured;
    EXPECT_EQ(frames(state, memory, 20, 30, 30), first);
}

TEST(Determinism, TheSeedChoosesTheNoise) {
    const Memory memory = busy_memory();
    AudioState a = busy_state(memory, 7);
    AudioState b = busy_state(memory, 7);
    AudioState other = busy_state(memory, 8);
    const auto samples = frames(a, memory, 0, 10, 30);
    EXPECT_EQ(frames(b, memory, 0, 10, 30), samples);
    EXPECT_NE(frames(other, memory, 0, 10, 30), samples);
}

TEST(Determinism, FramesAt60HzAlternate367And368) {
    EXPECT_EQ(samples_in_frame(0, 30), 735u);
    EXPECT_EQ(samples_in_frame(1, 30), 735u);
    EXPECT_EQ(samples_in_frame(0, 60), 367u);
    EXPECT_EQ(samples_in_frame(1, 60), 368u);
    EXPECT_EQ(samples_in_frame(1000, 60) + samples_in_frame(1001, 60), 735u);
}

// The samples of a fixed run, as a digest: a change here changes every
// recorded run's sound, so it must be deliberate.
TEST(Determinism, PinnedSamples) {
    const Memory memory = busy_memory();
    AudioState state = busy_state(memory, 7);
    const auto samples = frames(state, memory, 0, 60, 30);
    uint64_t digest = 1469598103934665603ULL;  // FNV-1a
    for (int16_t s : samples) {
        digest = (digest ^ static_cast<uint16_t>(s)) * 1099511628211ULL;
    }
    EXPECT_EQ(digest, 0x34d6937e9f971049u) << std::hex << digest;
}

}  // namespace
}  // namespace quorlet::audio
