// The oscillators, the filter switches and the mix.
#include "audio/synth.hpp"

#include <algorithm>
#include <array>

#include "audio/waveforms.hpp"

namespace quorlet::audio {

uint64_t noise_hash(uint64_t key) {
    // splitmix64's finalizer: every input bit moves every output bit.
    key += 0x9e3779b97f4a7c15ULL;
    key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
    key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
    return key ^ (key >> 31);
}

uint64_t channel_noise_key(uint64_t seed, int channel) { return noise_hash(seed * 4 + static_cast<uint64_t>(channel)); }

namespace {

// Loudness of each waveform relative to the triangle (Q8), so that the
// square's and pulse's full swing sound about as loud as the rest.
constexpr std::array<int32_t, 9> kWaveGain = {256, 256, 256, 148, 148, 256, 256, 256, 256};

// Runs `wave(phase, sample)` over samples [first, first + count) of the plan's
// tick, each step at its own increment and amplitude.
template <class Wave>
void run_steps(const TickPlan& plan, int first, int count, int32_t gain, Wave wave, int32_t* out) {
    uint64_t phase = plan.phase;
    int end = first + count;
    for (int s = 0; s < kStepsPerTick; ++s) {
        const Step& step = plan.steps[static_cast<size_t>(s)];
        const int step_begin = s * kStepSamples;
        const int step_end = step_begin + kStepSamples;
        const int from = std::max(first, step_begin);
        const int to = std::min(end, step_end);
        if (from < to) {
            uint64_t p = phase + static_cast<uint64_t>(step.increment) * static_cast<uint64_t>(from - step_begin);
            const int32_t amplitude = (step.amplitude * gain) >> 8;
            for (int i = from; i < to; ++i) {
                out[i - first] = static_cast<int32_t>((static_cast<int64_t>(wave(p, i)) * amplitude) >> 15);
                p += step.increment;
            }
        }
        phase += static_cast<uint64_t>(step.increment) * kStepSamples;
    }
}

int32_t plain_wave(uint8_t waveform, uint64_t phase, uint64_t key) {
    switch (waveform) {
        case kTriangle: return triangle_wave(phase);
        case kTiltedSaw: return tilted_saw_wave(phase);
        case kSaw: return saw_wave(phase);
        case kSquare: return square_wave(phase);
        case kPulse: return pulse_wave(phase);
        case kOrgan: return organ_wave(phase);
        case kNoise: return pitched_noise(phase, key);
        default: return phaser_wave(phase);
    }
}

// The phase of detune's second voice: a 512th sharp (1); with 2, a 128th sharp
// for the triangle (the console's export of a triangle with it shows no other
// octave), an octave down for the square and pulse, an octave up for the rest.
uint64_t second_voice(uint8_t waveform, uint8_t detune, uint64_t phase) {
    if (detune == 1) return phase + (phase >> 9);
    switch (waveform) {
        case kTriangle: return phase + (phase >> 7);
        case kSquare:
        case kPulse: return phase >> 1;
        default: return phase * 2;
    }
}

// The waveform with the switches that change its shape: noise (white noise
// for the noise waveform), buzz (a square mixed in; brown noise: values once
// a period) and detune (a second voice).
int32_t switched_wave(const TickPlan& plan, uint64_t phase, uint64_t key, int sample) {
    const Filters& f = plan.filters;
    if (plan.waveform == kNoise) {
        if (f.noise) return noise_value(key + plan.tick * kTickSamples + static_cast<uint64_t>(sample));
        if (f.buzz) return pitched_noise(phase, key, 32);
        return pitched_noise(phase, key);
    }
    int32_t value = plain_wave(plan.waveform, phase, key);
    if (f.detune != 0)
        value = (value + plain_wave(plan.waveform, second_voice(plan.waveform, f.detune, phase), key)) / 2;
    if (f.buzz) value = (3 * value + square_wave(phase)) / 4;
    return value;
}

void render_wave_instrument(const TickPlan& plan, MemoryView memory, int first, int count, int32_t* out) {
    std::array<int32_t, kWaveSamples> samples{};
    for (int s = 0; s < kWaveSamples; ++s)
        samples[static_cast<size_t>(s)] = wave_sample(memory, plan.wave_sfx, s) * 256;
    run_steps(
        plan, first, count, kWaveGain[kWaveInstrument],
        [&](uint64_t phase, int) { return samples[static_cast<size_t>((phase >> 26) & 63)]; }, out);
}

}  // namespace

void render_plan(const TickPlan& plan, MemoryView memory, uint64_t noise_key, int first, int count, int32_t* out) {
    if (plan.silent()) {
        std::fill(out, out + count, 0);
        return;
    }
    if (plan.waveform == kWaveInstrument) {
        render_wave_instrument(plan, memory, first, count, out);
        return;
    }
    const int32_t gain = kWaveGain[plan.waveform];
    const Filters& f = plan.filters;
    if (f.noise || f.buzz || f.detune != 0) {
        run_steps(
            plan, first, count, gain,
            [&](uint64_t phase, int sample) { return switched_wave(plan, phase, noise_key, sample); }, out);
        return;
    }
    switch (plan.waveform) {
        case kTriangle:
            run_steps(plan, first, count, gain, [](uint64_t p, int) { return triangle_wave(p); }, out);
            break;
        case kTiltedSaw:
            run_steps(plan, first, count, gain, [](uint64_t p, int) { return tilted_saw_wave(p); }, out);
            break;
        case kSaw: run_steps(plan, first, count, gain, [](uint64_t p, int) { return saw_wave(p); }, out); break;
        case kSquare: run_steps(plan, first, count, gain, [](uint64_t p, int) { return square_wave(p); }, out); break;
        case kPulse: run_steps(plan, first, count, gain, [](uint64_t p, int) { return pulse_wave(p); }, out); break;
        case kOrgan: run_steps(plan, first, count, gain, [](uint64_t p, int) { return organ_wave(p); }, out); break;
        case kNoise:
            run_steps(plan, first, count, gain, [&](uint64_t p, int) { return pitched_noise(p, noise_key); }, out);
            break;
        default: run_steps(plan, first, count, gain, [](uint64_t p, int) { return phaser_wave(p); }, out); break;
    }
}

namespace {

constexpr int kMaxDampen = 8;

const TickPlan& plan_back(const Channel& channel, uint64_t ticks, uint64_t back) {
    return channel.plans[static_cast<size_t>((ticks - 1 - back) % kPlanHistory)];
}

// Dampen: the mean of the last 4 or 8 samples, reaching into the tick before.
void dampen(const Channel& channel, const AudioState& state, MemoryView memory, uint64_t key, int first, int count,
            int32_t* samples) {
    const TickPlan& plan = plan_back(channel, state.ticks, 0);
    const int width = plan.filters.dampen == 1 ? 4 : kMaxDampen;
    std::array<int32_t, kTickSamples + kMaxDampen> dry{};
    const int before = width - 1;
    const int own = std::min(before, first);  // history from this tick
    const int borrowed = before - own;        // from the tick before
    if (borrowed > 0 && state.ticks >= 2) {
        render_plan(plan_back(channel, state.ticks, 1), memory, key, kTickSamples - borrowed, borrowed, dry.data());
    }
    render_plan(plan, memory, key, first - own, own + count, dry.data() + borrowed);
    for (int i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < width; ++k) sum += dry[static_cast<size_t>(i + k)];
        samples[i] = sum / width;
    }
}

void render_channel(const AudioState& state, int c, MemoryView memory, int first, int count, int32_t* mix) {
    const Channel& channel = state.channels[static_cast<size_t>(c)];
    const TickPlan& plan = plan_back(channel, state.ticks, 0);
    const Filters& f = plan.filters;
    if (plan.silent() && f.reverb == 0) return;
    const uint64_t key = channel_noise_key(state.seed, c);
    std::array<int32_t, kTickSamples> samples{};
    if (f.dampen != 0) {
        dampen(channel, state, memory, key, first, count, samples.data());
    } else {
        render_plan(plan, memory, key, first, count, samples.data());
    }
    if (f.reverb != 0) {
        const uint64_t delay = f.reverb == 1 ? 2 : 4;
        if (state.ticks > delay) {
            std::array<int32_t, kTickSamples> echo{};
            render_plan(plan_back(channel, state.ticks, delay), memory, key, first, count, echo.data());
            for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] += echo[static_cast<size_t>(i)] / 2;
        }
    }
    for (int i = 0; i < count; ++i) mix[i] += samples[static_cast<size_t>(i)];
}

}  // namespace

void render_tick_part(const AudioState& state, MemoryView memory, int first, int count, int16_t* out) {
    std::array<int32_t, kTickSamples> mix{};
    for (int c = 0; c < kChannelCount; ++c) render_channel(state, c, memory, first, count, mix.data());
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(mix[static_cast<size_t>(i)], -32768, 32767));
    }
}

}  // namespace quorlet::audio
