// print's "\a" notes: what they write into a sound effect and what plays.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace quorlet::audio {
namespace {

using testing::Memory;

TEST(PrintNotes, WritesAndPlaysTheNotes) {
    Memory memory;
    memory.clear_music();
    AudioState state = new_audio_state(0);
    const std::string_view text = "s4x5i2v6c1e-g#.c2 and more";
    EXPECT_EQ(play_print_notes(state, memory.writable(), text), text.find(' '));
    const SfxHeader header = read_header(memory.view(), 60);
    EXPECT_EQ(header.speed, 4);
    const struct {
        int pitch;
        int volume;
    } expected[] = {{12, 6}, {15, 6}, {20, 6}, {0, 0}, {24, 6}, {0, 0}};
    for (int i = 0; i < 6; ++i) {
        const Note note = read_note(memory.view(), 60, i);
        EXPECT_EQ(note.volume, expected[i].volume) << i;
        if (note.volume > 0) {
            EXPECT_EQ(note.pitch, expected[i].pitch) << i;
            EXPECT_EQ(note.waveform, 2) << i;
            EXPECT_EQ(note.effect, 5) << i;
        }
    }
    EXPECT_EQ(audio_stat(state, 46).number, 60);

    // The next "\a" takes the next free effect of 60..63.
    EXPECT_EQ(play_print_notes(state, memory.writable(), "l13ab"), 5u);
    EXPECT_EQ(audio_stat(state, 47).number, 61);
    EXPECT_EQ(read_header(memory.view(), 61).loop_start, 1);
    EXPECT_EQ(read_header(memory.view(), 61).loop_end, 3);
}

TEST(PrintNotes, ANumberPlaysThatEffectAndNothingBeeps) {
    Memory memory;
    memory.clear_music();
    testing::Memory original = memory;
    memory.set_sfx(12, 3, {testing::tone(40)});
    original = memory;
    AudioState state = new_audio_state(0);
    EXPECT_EQ(play_print_notes(state, memory.writable(), "12"), 2u);
    EXPECT_EQ(memory.bytes, original.bytes) << "the effect plays as it is";
    EXPECT_EQ(audio_stat(state, 46).number, 12);

    EXPECT_EQ(play_print_notes(state, memory.writable(), " hello"), 0u);
    const Note beep = read_note(memory.view(), 60, 0);
    EXPECT_EQ(beep.pitch, 33);
    EXPECT_GT(beep.volume, 0);
    EXPECT_EQ(audio_stat(state, 47).number, 60);
}

}  // namespace
}  // namespace quorlet::audio
