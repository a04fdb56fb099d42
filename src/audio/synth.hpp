// Rendering: the samples of the current tick's plans, mixed to 16 bits.
#pragma once

#include <cstdint>

#include "audio/audio_state.hpp"

namespace quorlet::audio {

inline constexpr int32_t kFullAmplitude = 16000;  // one channel's peak at volume 7

// Samples [first, first + count) of the tick being played (the plans at
// state.ticks - 1), mixed into `out`.
void render_tick_part(const AudioState& state, MemoryView memory, int first, int count, int16_t* out);

// One channel's samples of one plan before its dampen and reverb, into `out`
// (count values from sample `first` of that tick); for tests and the mixer.
void render_plan(const TickPlan& plan, MemoryView memory, uint64_t noise_key, int first, int count, int32_t* out);

// The noise key of a channel: its noise differs from the other channels'.
uint64_t channel_noise_key(uint64_t seed, int channel);

}  // namespace quorlet::audio
