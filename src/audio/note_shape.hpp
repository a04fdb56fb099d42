// The effects: how a note's pitch, frequency and volume move while it plays.
#pragma once

#include <cstdint>

#include "audio/pitch.hpp"
#include "audio/sound_data.hpp"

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

namespace note_shape_detail {

// from + (to - from) * the share of the note played by the end of the step:
// a slide, fade or drop arrives at its end with the note's last step.
inline int32_t across_note(int32_t from, int32_t to, const NoteTime& time) {
    // |to - from| <= 65536 and step < 765: the product fits 32 bits.
    return from + (to - from) * (time.step + 1) / time.steps;
}

inline int32_t vibrato_offset(int step) {
    const int x = step % kVibratoPeriodSteps;
    const int quarter = kVibratoPeriodSteps / 4;
    // 0 at the note's start, up a quarter of the period, down to the trough at three quarters.
    const int triangle = x < quarter ? x : x < 3 * quarter ? 2 * quarter - x : x - 4 * quarter;
    return triangle * kVibratoDepth / quarter;
}

}  // namespace note_shape_detail

inline int arpeggio_ticks(uint8_t effect, int speed) {
    const int ticks = effect == kArpeggioFast ? 4 : 8;
    return speed <= 8 ? ticks / 2 : ticks;
}

inline NoteSound shape_note(uint8_t pitch, uint8_t volume, uint8_t effect, const NoteSurroundings& around,
                            const NoteTime& time) {
    NoteSound sound{.pitch_fine = pitch * kPitchFine, .freq_scale = 65536, .gain = volume_gain(volume)};
    switch (effect) {
        case kSlide:
            if (around.has_previous) {
                sound.pitch_fine = note_shape_detail::across_note(around.previous_pitch * kPitchFine, sound.pitch_fine,
                                                                  time);
                sound.gain = note_shape_detail::across_note(volume_gain(around.previous_volume), sound.gain, time);
            }
            break;
        case kVibrato: sound.pitch_fine += note_shape_detail::vibrato_offset(time.step); break;
        case kDrop: sound.freq_scale = static_cast<uint32_t>(note_shape_detail::across_note(65536, 0, time)); break;
        case kFadeIn: sound.gain = note_shape_detail::across_note(0, sound.gain, time); break;
        case kFadeOut: sound.gain = note_shape_detail::across_note(sound.gain, 0, time); break;
        case kArpeggioFast:
        case kArpeggioSlow: sound.pitch_fine = around.arpeggio_pitch * kPitchFine; break;
        default: break;
    }
    return sound;
}

}  // namespace quorlet::audio
