// print's "\a" command: notes written in text, played as a sound effect.
#pragma once

#include <cstddef>
#include <string_view>

#include "audio/audio_state.hpp"

namespace quorlet::audio {

// Plays the "\a" command whose text follows the "\a" in `text` and returns
// how many characters of `text` it took; printing goes on after them.
//
// The text: an optional sound-effect number in decimal (without one, the
// first of 60..63 that is not playing), then optionally "s" speed and "l"
// loop start and end, then notes "a".."g" with "#" (sharp) or "-" (flat) and
// an octave digit that holds for the notes after it, "." for a silent note,
// and "i" instrument, "v" volume, "x" effect for the notes that follow. Each
// parameter is one character, '0'-'9' then 'a'... for 10 and up. The first
// character outside this grammar ends the command. Notes replace the whole
// effect; a number without notes plays that effect as it is; "\a" alone
// beeps.
size_t play_print_notes(AudioState& state, WritableMemory memory, std::string_view text);

}  // namespace quorlet::audio
