// The effects: how a note's pitch, frequency and volume move while it plays.
#pragma once

#include <cstdint>

namespace quorlet::audio {

inline constexpr int32_t kGainFull = 65536;  // Q16 gain of volume 7

// Where in its note a step is: step `step` of `steps` (speed * steps per tick).
struct NoteTime {
    int step = 0;
    int steps = 1;
};

// A note as it sounds during one step.
struct NoteSound {
    int32_t pitch_fine = 0;    // 64ths of a semitone
    uint32_t freq_scale = 65536;  // Q16 multiplier of the frequency (drop)
    int32_t gain = 0;          // Q16, kGainFull at volume 7
};

// What shaping a note needs besides its own pitch, volume and effect: the
// note before it (slides start there) and the pitch an arpeggio is on.
struct NoteSurroundings {
    bool has_previous = false;
    uint8_t previous_pitch = 0;
    uint8_t previous_volume = 0;
    uint8_t arpeggio_pitch = 0;
};

inline constexpr int32_t volume_gain(int volume) { return volume * kGainFull / 7; }

// The vibrato: a triangle of this many steps, this deep (64ths of a semitone: a quarter tone).
inline constexpr int kVibratoPeriodSteps = 48;
inline constexpr int kVibratoDepth = 32;

NoteSound shape_note(uint8_t pitch, uint8_t volume, uint8_t effect, const NoteSurroundings& around,
                     const NoteTime& time);

// Ticks an arpeggio stays on each of its four notes.
int arpeggio_ticks(uint8_t effect, int speed);

}  // namespace quorlet::audio
