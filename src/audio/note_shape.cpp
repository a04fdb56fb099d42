// Effect curves: linear slides, fades and drops across the note, a triangle
// vibrato, and arpeggios stepping through their group of four notes.
#include "audio/note_shape.hpp"

#include "audio/pitch.hpp"
#include "audio/sound_data.hpp"

namespace quorlet::audio {

namespace {

// from + (to - from) * the share of the note played by the end of the step:
// a slide, fade or drop arrives at its end with the note's last step.
int32_t across_note(int32_t from, int32_t to, const NoteTime& time) {
    // |to - from| <= 65536 and step < 765: the product fits 32 bits.
    return from + (to - from) * (time.step + 1) / time.steps;
}

int32_t vibrato_offset(int step) {
    const int x = step % kVibratoPeriodSteps;
    const int quarter = kVibratoPeriodSteps / 4;
    // 0 at the note's start, up a quarter of the period, down to the trough at three quarters.
    const int triangle = x < quarter ? x : x < 3 * quarter ? 2 * quarter - x : x - 4 * quarter;
    return triangle * kVibratoDepth / quarter;
}

}  // namespace

int arpeggio_ticks(uint8_t effect, int speed) {
    const int ticks = effect == kArpeggioFast ? 4 : 8;
    return speed <= 8 ? ticks / 2 : ticks;
}

NoteSound shape_note(uint8_t pitch, uint8_t volume, uint8_t effect, const NoteSurroundings& around,
                     const NoteTime& time) {
    NoteSound sound{.pitch_fine = pitch * kPitchFine, .freq_scale = 65536, .gain = volume_gain(volume)};
    switch (effect) {
        case kSlide:
            if (around.has_previous) {
                sound.pitch_fine = across_note(around.previous_pitch * kPitchFine, sound.pitch_fine, time);
                sound.gain = across_note(volume_gain(around.previous_volume), sound.gain, time);
            }
            break;
        case kVibrato: sound.pitch_fine += vibrato_offset(time.step); break;
        case kDrop: sound.freq_scale = static_cast<uint32_t>(across_note(65536, 0, time)); break;
        case kFadeIn: sound.gain = across_note(0, sound.gain, time); break;
        case kFadeOut: sound.gain = across_note(sound.gain, 0, time); break;
        case kArpeggioFast:
        case kArpeggioSlow: sound.pitch_fine = around.arpeggio_pitch * kPitchFine; break;
        default: break;
    }
    return sound;
}

}  // namespace quorlet::audio
