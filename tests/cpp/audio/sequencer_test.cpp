// The sequencer seen through stat: loops and their release, sfx's arguments
// and channel choice, music's flow, channel masks, an sfx over the music,
// fades and sound-effect instruments.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace quorlet::audio {
namespace {

using testing::Memory;
using testing::tone;

int stat_number(const AudioState& state, int n) { return audio_stat(state, n).number; }

void tick(AudioState& state, const Memory& memory, int ticks = 1) {
    advance(state, memory.view(), static_cast<size_t>(ticks) * kTickSamples);
}

// stat(n) at the start of each of `ticks` ticks.
std::vector<int> stat_by_tick(AudioState& state, const Memory& memory, int n, int ticks) {
    std::vector<int> values;
    for (int t = 0; t < ticks; ++t) {
        values.push_back(stat_number(state, n));
        tick(state, memory);
    }
    return values;
}

Memory eight_notes(int speed = 1, int loop_start = 0, int loop_end = 0) {
    Memory memory;
    memory.clear_music();
    memory.set_sfx(0, speed, {tone(30), tone(31), tone(32), tone(33), tone(34), tone(35), tone(36), tone(37)},
                   loop_start, loop_end);
    return memory;
}

TEST(Sequencer, LoopsRepeatUntilReleased) {
    Memory memory = eight_notes(1, 1, 3);
    AudioState state = new_audio_state(0);
    request_sfx(state, memory.view(), {.n = 0, .channel = 2});
    EXPECT_EQ(stat_by_tick(state, memory, 52, 7), (std::vector<int>{0, 1, 2, 1, 2, 1, 2}));
    request_sfx(state, memory.view(), {.n = -2, .channel = 2});
    EXPECT_EQ(stat_by_tick(state, memory, 52, 4), (std::vector<int>{1, 2, 3, 4}));
    tick(state, memory, 27);
    EXPECT_EQ(stat_number(state, 50 + 2), -1) << "the effect ends after note 31";
    EXPECT_EQ(stat_number(state, 46 + 2), -1);
}

TEST(Sequencer, NotesPlayedByHeaderAndArguments) {
    const struct {
        const char* name;
        int loop_start;
        int loop_end;
        SfxRequest request;
        std::vector<int> notes;
    } cases[] = {
        {"loop start as a length", 3, 0, {.n = 0, .channel = 0}, {0, 1, 2, -1}},
        {"offset", 0, 0, {.n = 0, .channel = 0, .offset = 29}, {29, 30, 31, -1}},
        {"offset and length", 0, 0, {.n = 0, .channel = 0, .offset = 5, .length = 2}, {5, 6, -1}},
        {"length across a loop", 1, 3, {.n = 0, .channel = 0, .length = 4}, {0, 1, 2, 1, -1}},
        {"offset past the end", 3, 0, {.n = 0, .channel = 0, .offset = 3}, {-1}},
        {"start not before end: no loop", 5, 5, {.n = 0, .channel = 0, .offset = 30}, {30, 31, -1}},
    };
    for (const auto& c : cases) {
        Memory memory = eight_notes(1, c.loop_start, c.loop_end);
        AudioState state = new_audio_state(0);
        request_sfx(state, memory.view(), c.request);
        EXPECT_EQ(stat_by_tick(state, memory, 50, static_cast<int>(c.notes.size())), c.notes) << c.name;
    }
}

TEST(Sequencer, StopAndReleaseCommands) {
    Memory memory = eight_notes(1, 0, 2);
    memory.set_sfx(1, 1, {tone(30)}, 0, 1);
    auto playing = [](const AudioState& state) {
        std::vector<int> sfx;
        for (int c = 0; c < 4; ++c) sfx.push_back(stat_number(state, 46 + c));
        return sfx;
    };
    AudioState state = new_audio_state(0);
    for (int c = 0; c < 4; ++c) request_sfx(state, memory.view(), {.n = c % 2, .channel = c});
    request_sfx(state, memory.view(), {.n = -1, .channel = 1});
    EXPECT_EQ(playing(state), (std::vector<int>{0, -1, 0, 1}));
    request_sfx(state, memory.view(), {.n = 0, .channel = -2});
    EXPECT_EQ(playing(state), (std::vector<int>{-1, -1, -1, 1}));
    request_sfx(state, memory.view(), {.n = -1});
    EXPECT_EQ(playing(state), (std::vector<int>{-1, -1, -1, -1}));

    // sfx(-2) releases every channel: each loop runs on to its effect's end.
    request_sfx(state, memory.view(), {.n = 0, .channel = 0});
    request_sfx(state, memory.view(), {.n = 1, .channel = 1});
    tick(state, memory, 5);
    request_sfx(state, memory.view(), {.n = -2});
    tick(state, memory, 2);
    EXPECT_EQ(stat_number(state, 50), 3) << "0 1 0 1 0 1, then on: 2 3";
    EXPECT_EQ(stat_number(state, 51), 2);
}

TEST(Sequencer, ChoosesAChannel) {
    Memory memory;
    memory.clear_music();
    for (int n = 0; n < 6; ++n) memory.set_sfx(n, 4, {tone(30), tone(30), tone(30), tone(30)});
    AudioState state = new_audio_state(0);
    auto channel_of = [&](int n) {
        for (int c = 0; c < 4; ++c) {
            if (stat_number(state, 46 + c) == n) return c;
        }
        return -1;
    };
    for (int n = 0; n < 4; ++n) {
        request_sfx(state, memory.view(), {.n = n});
        tick(state, memory);
        EXPECT_EQ(channel_of(n), n) << "a free channel";
    }
    request_sfx(state, memory.view(), {.n = 2});
    EXPECT_EQ(stat_number(state, 50 + 2), 0) << "an effect that plays starts again where it is";
    request_sfx(state, memory.view(), {.n = 4});
    EXPECT_EQ(channel_of(4), 0) << "the oldest is replaced";

    // Music reserving channels 0 and 1: sfx keeps off them unless it names them.
    request_sfx(state, memory.view(), {.n = -1});
    memory.set_pattern(0, {5, 5, -1, -1});
    request_music(state, memory.view(), {.n = 0, .channel_mask = 3});
    for (int n = 0; n < 3; ++n) request_sfx(state, memory.view(), {.n = n});
    EXPECT_EQ(channel_of(1), 3);
    EXPECT_EQ(channel_of(2), 2) << "in place of 0, the oldest on the open channels";
    EXPECT_EQ(channel_of(0), -1);
    request_sfx(state, memory.view(), {.n = 3, .channel = 0});
    EXPECT_EQ(channel_of(3), 0);
}

// Music: sound effect n lasts `notes` ticks (its loop start as a length).
Memory music_memory() {
    Memory memory;
    memory.clear_music();
    for (int n = 0; n < 8; ++n) memory.set_sfx(n, 1, {tone(24 + n), tone(24 + n), tone(24 + n)}, 2, 0);
    return memory;
}

TEST(Sequencer, MusicFollowsItsFlags) {
    const struct {
        const char* name;
        std::vector<std::array<int, 5>> patterns;  // sfx of channel 0, loop start, loop end, stop, pattern
        std::vector<int> played;                   // stat(54) at the start of every other tick
    } cases[] = {
        {"on to the end of the music", {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}}, {0, 1, -1, -1}},
        {"loop back to the loop start", {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 1}, {2, 0, 1, 0, 2}}, {0, 1, 2, 1, 2, 1}},
        {"loop back to pattern 0", {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}}, {0, 1, 0, 1}},
        {"a pattern looping on itself", {{0, 0, 0, 0, 0}, {1, 1, 1, 0, 1}}, {0, 1, 1, 1}},
        {"stop", {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 1}, {2, 0, 0, 0, 2}}, {0, 1, -1, -1}},
    };
    for (const auto& c : cases) {
        Memory memory = music_memory();
        for (const auto& p : c.patterns) memory.set_pattern(p[4], {p[0], -1, -1, -1}, p[1] != 0, p[2] != 0, p[3] != 0);
        AudioState state = new_audio_state(0);
        request_music(state, memory.view(), {.n = 0});
        std::vector<int> played;
        for (size_t i = 0; i < c.played.size(); ++i) {
            played.push_back(stat_number(state, 54));
            tick(state, memory, 2);
        }
        EXPECT_EQ(played, c.played) << c.name;
    }
}

TEST(Sequencer, ThePatternEndsWithItsLeftmostNonLoopingChannel) {
    Memory memory = music_memory();
    memory.set_sfx(5, 1, {tone(30)}, 0, 1);      // loops
    memory.set_sfx(6, 1, {tone(30)}, 5, 0);      // 5 notes
    memory.set_sfx(7, 2, {tone(30)}, 4, 0);      // 8 ticks
    memory.set_pattern(0, {5, 6, 7, -1});
    memory.set_pattern(1, {5, 7, -1, -1}, false, false, true);
    AudioState state = new_audio_state(0);
    request_music(state, memory.view(), {.n = 0});
    EXPECT_EQ(stat_by_tick(state, memory, 54, 15), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1}));
}

// One table of what stat says tick by tick: music starting, an sfx over
// its channel 1 for three ticks, the music's voice going on underneath and
// heard again at its own note (1, not 0).
TEST(Sequencer, StatTickByTick) {
    Memory memory;
    memory.clear_music();
    memory.set_sfx(0, 2, {tone(30), tone(31), tone(32), tone(33)}, 4, 0);  // 8 ticks
    memory.set_sfx(1, 1, {tone(40), tone(41), tone(42), tone(43)}, 0, 4);  // loops
    memory.set_sfx(2, 1, {tone(50), tone(51), tone(52)}, 3, 0);
    memory.set_pattern(0, {0, 1, -1, -1});
    memory.set_pattern(1, {0, 1, -1, -1}, false, false, true);
    AudioState state = new_audio_state(0);
    request_music(state, memory.view(), {.n = 0});
    const std::vector<std::array<int, 8>> expected = {
        // tick, stat 46, 47, 51, 54, 55, 56, 57
        {0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 0, 0, 1, 1},  {2, 0, 2, 0, 0, 0, 2, 1},      {3, 0, 2, 1, 0, 0, 3, 1},
        {4, 0, 2, 2, 0, 0, 4, 1}, {5, 0, 1, 1, 0, 0, 5, 1},  {6, 0, 1, 2, 0, 0, 6, 1},      {7, 0, 1, 3, 0, 0, 7, 1},
        {8, 0, 1, 0, 1, 1, 0, 1}, {15, 0, 1, 3, 1, 1, 7, 1}, {16, -1, -1, -1, -1, 2, 0, 0},
    };
    int at = 0;
    for (const auto& row : expected) {
        tick(state, memory, row[0] - at);
        at = row[0];
        if (at == 2) request_sfx(state, memory.view(), {.n = 2, .channel = 1});
        EXPECT_EQ(stat_number(state, 46), row[1]) << "tick " << at;
        EXPECT_EQ(stat_number(state, 47), row[2]) << "tick " << at;
        EXPECT_EQ(stat_number(state, 51), row[3]) << "tick " << at;
        EXPECT_EQ(stat_number(state, 54), row[4]) << "tick " << at;
        EXPECT_EQ(stat_number(state, 55), row[5]) << "tick " << at;
        EXPECT_EQ(stat_number(state, 56), row[6]) << "tick " << at;
        EXPECT_EQ(audio_stat(state, 57).boolean, row[7] != 0) << "tick " << at;
        EXPECT_EQ(stat_number(state, 16), stat_number(state, 46)) << "the legacy numbers answer alike";
        EXPECT_EQ(stat_number(state, 26), stat_number(state, 56));
    }
    EXPECT_FALSE(audio_stat(state, 45).known);
    EXPECT_FALSE(audio_stat(state, 58).known);
}

TEST(Sequencer, MusicFadesInAndOut) {
    Memory memory;
    memory.clear_music();
    memory.set_sfx(0, 1, {tone(33)}, 0, 1);
    memory.set_pattern(0, {0, -1, -1, -1}, true, true);
    AudioState state = new_audio_state(0);
    request_music(state, memory.view(), {.n = 0, .fade_ms = 1000});
    const auto first = testing::render_samples(state, memory, kSampleRate / 2);
    const auto second = testing::render_samples(state, memory, kSampleRate / 2 + kSampleRate / 10);
    const double quiet = testing::rms(first, 0, kSampleRate / 10);
    const double loud = testing::rms(second, kSampleRate / 2, second.size());
    EXPECT_LT(quiet, 0.2 * loud);
    EXPECT_GT(testing::rms(first, first.size() - kSampleRate / 10, first.size()), 0.4 * loud);

    request_music(state, memory.view(), {.n = -1, .fade_ms = 500});
    advance(state, memory.view(), kSampleRate / 2 - 2 * kTickSamples);
    EXPECT_TRUE(audio_stat(state, 57).boolean);
    advance(state, memory.view(), 3 * kTickSamples);
    EXPECT_FALSE(audio_stat(state, 57).boolean);
}

TEST(Sequencer, InstrumentsPlayRelativeToC2WithTheirVolumeMultiplied) {
    Memory memory;
    memory.set_sfx(0, 4, {tone(36, 0), tone(38, 0), tone(40, 0), tone(41, 0)});  // the instrument: C3 D3 E3 F3
    memory.set_sfx(1, 8, {tone(33, 0, 3, 0, true), tone(33, 0, 3, 0, true), tone(35, 0, 3, 0, true)});
    memory.set_sfx(2, 8, {tone(36, 0, 7)});
    const auto samples = testing::play_alone(memory, 1, 24 * kTickSamples);
    const auto reference = testing::play_alone(memory, 2, 8 * kTickSamples);
    auto hz_at = [&](int tick) { return testing::dominant_hz(samples, static_cast<size_t>(tick) * kTickSamples, 512); };
    // Note 0 (A2) plays the instrument's C3 D3 an octave above A2: A3, B3.
    EXPECT_NEAR(hz_at(1) / testing::pitch_hz(45), 1.0, 0.03);
    EXPECT_NEAR(hz_at(5) / testing::pitch_hz(47), 1.0, 0.03);
    // Note 1, the same pitch: the instrument goes on (E3 F3 + 9 semitones).
    EXPECT_NEAR(hz_at(9) / testing::pitch_hz(49), 1.0, 0.03);
    // Note 2, a new pitch: the instrument starts again (C3 + 11).
    EXPECT_NEAR(hz_at(17) / testing::pitch_hz(47), 1.0, 0.03);
    EXPECT_NEAR(testing::rms(samples, 0, 4 * kTickSamples) / testing::rms(reference, 0, 4 * kTickSamples), 3.0 / 7,
                0.02);
}

}  // namespace
}  // namespace quorlet::audio
