// Test helpers: a memory image with sound effects written into it, rendering
// through the engine, and measurements of the samples (spectrum, level).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "audio/audio_engine.hpp"

namespace quorlet::audio::testing {

struct Memory {
    std::array<uint8_t, kMemoryBytes> bytes{};

    MemoryView view() const { return MemoryView(bytes); }
    WritableMemory writable() { return WritableMemory(bytes); }

    // Sound effect `sfx`: speed, loop and the filter byte, then its notes from note 0.
    void set_sfx(int sfx, int speed, std::initializer_list<Note> notes, int loop_start = 0, int loop_end = 0,
                 uint8_t filter_byte = 0) {
        const size_t base = kSfxAddress + static_cast<size_t>(sfx) * kSfxBytes;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(base), kSfxBytes, uint8_t{0});
        int i = 0;
        for (const Note& note : notes) write_note(writable(), sfx, i++, note);
        bytes[base + 64] = filter_byte;
        bytes[base + 65] = static_cast<uint8_t>(speed);
        bytes[base + 66] = static_cast<uint8_t>(loop_start);
        bytes[base + 67] = static_cast<uint8_t>(loop_end);
    }

    void set_pattern(int pattern, std::array<int, 4> sfx, bool loop_start = false, bool loop_end = false,
                     bool stop = false) {
        const size_t base = kMusicAddress + static_cast<size_t>(pattern) * 4;
        for (size_t c = 0; c < 4; ++c) bytes[base + c] = sfx[c] < 0 ? uint8_t{0x40} : static_cast<uint8_t>(sfx[c]);
        if (loop_start) bytes[base] |= 0x80;
        if (loop_end) bytes[base + 1] |= 0x80;
        if (stop) bytes[base + 2] |= 0x80;
    }

    // Every pattern silent, as in a cartridge without music.
    void clear_music() {
        for (int p = 0; p < kPatternCount; ++p) set_pattern(p, {-1, -1, -1, -1});
    }
};

inline Note tone(int pitch, int waveform = 0, int volume = 7, int effect = 0, bool instrument = false) {
    return Note{.pitch = static_cast<uint8_t>(pitch),
                .waveform = static_cast<uint8_t>(waveform),
                .volume = static_cast<uint8_t>(volume),
                .effect = static_cast<uint8_t>(effect),
                .instrument = instrument};
}

inline std::vector<int16_t> render_samples(AudioState& state, const Memory& memory, size_t count) {
    std::vector<int16_t> samples(count);
    render(state, memory.view(), samples);
    return samples;
}

// Plays sound effect `sfx` alone from a fresh state and renders `count` samples.
inline std::vector<int16_t> play_alone(const Memory& memory, int sfx, size_t count, uint64_t seed = 1) {
    AudioState state = new_audio_state(seed);
    request_sfx(state, memory.view(), SfxRequest{.n = sfx, .channel = 0});
    return render_samples(state, memory, count);
}

inline double rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Magnitude spectrum of samples[from, from + n) (n a power of two), Hann window.
inline std::vector<double> spectrum(const std::vector<int16_t>& samples, size_t from, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        a[i] = from + i < samples.size() ? w * samples[from + i] : 0.0;
    }
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> root = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= root) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> magnitude(n / 2);
    for (size_t i = 0; i < n / 2; ++i) magnitude[i] = std::abs(a[i]);
    return magnitude;
}

inline double bin_hz(size_t bin, size_t n) { return static_cast<double>(bin) * kSampleRate / static_cast<double>(n); }

// The strongest frequency in samples[from, from + n), refined between bins.
inline double dominant_hz(const std::vector<int16_t>& samples, size_t from, size_t n) {
    const std::vector<double> m = spectrum(samples, from, n);
    const size_t peak = static_cast<size_t>(std::max_element(m.begin() + 2, m.end() - 1) - m.begin());
    const double left = m[peak - 1];
    const double right = m[peak + 1];
    const double offset = 0.5 * (left - right) / (left - 2 * m[peak] + right);
    return (static_cast<double>(peak) + offset) * kSampleRate / static_cast<double>(n);
}

inline double pitch_hz(double pitch) { return 440.0 * std::pow(2.0, (pitch - 33.0) / 12.0); }

}  // namespace quorlet::audio::testing
