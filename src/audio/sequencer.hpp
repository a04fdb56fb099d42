// The sequencer: sfx() and music() requests, and one tick of every voice.
#pragma once

#include <optional>

#include "audio/audio_state.hpp"

namespace quorlet::audio {

// sfx(n, channel, offset, length), its arguments already integers.
struct SfxRequest {
    int n = 0;
    int channel = -1;  // -1 a free channel; -2 with n >= 0: stop n wherever it plays
    int offset = 0;
    std::optional<int> length = std::nullopt;  // notes to play; none (or <= 0): to the end
};

// music(n, fade_len, channel_mask).
struct MusicRequest {
    int n = 0;
    int fade_ms = 0;
    int channel_mask = 0;
};

void request_sfx(AudioState& state, MemoryView memory, const SfxRequest& request);
void request_music(AudioState& state, MemoryView memory, const MusicRequest& request);

// Plans the tick about to play on every channel, then moves every voice and
// the music on by one tick.
void run_tick(AudioState& state, MemoryView memory);

// The voice a channel's output comes from: its sfx, else the music's, else none.
const Voice* audible_voice(const AudioState& state, int channel);

}  // namespace quorlet::audio
