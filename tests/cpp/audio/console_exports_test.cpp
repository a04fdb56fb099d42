// The real console's exports of one cartridge's sound effects against the
// engine playing the same effects with sfx(n): spectral similarity and pitch
// agreement per 2048-sample window. Skips when the shared folder is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio_fixture.hpp"
#include "machine/cartridge/cartridge.hpp"

namespace quorlet::audio {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> exports_dir() {
    const char* shared = std::getenv("QUORLET_SHARED_DIR");
    if (shared == nullptr) return std::nullopt;
    fs::path dir = fs::path(shared) / "audio" / "avoid-your-past";
    if (!fs::is_regular_file(dir / "avoid-your-past.p8")) return std::nullopt;
    return dir;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 16-bit mono samples of a PCM WAV file: the "data" chunk after the header's chunks.
std::vector<int16_t> read_wav(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

struct Agreement {
    double similarity = 0;  // mean cosine similarity of the windows' magnitude spectra
    double pitch = 0;       // share of windows whose strongest frequencies are within 3%
    int windows = 0;
};

constexpr size_t kWindow = 2048;

Agreement compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs) {
    Agreement result;
    int pitched = 0;
    for (size_t from = 0; from + kWindow <= theirs.size(); from += kWindow) {
        if (testing::rms(theirs, from, from + kWindow) < 300) continue;  // silence and fade tails
        const auto a = testing::spectrum(ours, from, kWindow);
        const auto b = testing::spectrum(theirs, from, kWindow);
        double dot = 0;
        double na = 0;
        double nb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            dot += a[i] * b[i];
            na += a[i] * a[i];
            nb += b[i] * b[i];
        }
        result.similarity += na > 0 ? dot / std::sqrt(na * nb) : 0;
        const double hz_ours = testing::dominant_hz(ours, from, kWindow);
        const double hz_theirs = testing::dominant_hz(theirs, from, kWindow);
        pitched += std::abs(hz_ours / hz_theirs - 1) < 0.03 ? 1 : 0;
        ++result.windows;
    }
    if (result.windows > 0) {
        result.similarity /= result.windows;
        result.pitch = static_cast<double>(pitched) / result.windows;
    }
    return result;
}

TEST(ConsoleExports, EffectsAgreeWithTheConsole) {
    const auto dir = exports_dir();
    if (!dir) GTEST_SKIP() << "no shared audio folder";
    const auto cartridge = machine::decode_cartridge(read_bytes(*dir / "avoid-your-past.p8"));
    ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
    const MemoryView memory(cartridge->memory);
    // Pitch is compared where the notes are steady tones: not in 20 (drum
    // drops sweeping through a window) nor in 25 and 26 (noise).
    const struct {
        int sfx;
        bool tonal;
    } exports[] = {{0, true},  {1, true},  {2, true},  {3, true},   {20, false}, {21, true},
                   {22, true}, {23, true}, {24, true}, {25, false}, {26, false}};
    double similarity = 0;
    double pitch = 0;
    int tonal = 0;
    for (const auto& e : exports) {
        const auto theirs = read_wav(*dir / ("sfx" + std::to_string(e.sfx) + ".wav"));
        ASSERT_FALSE(theirs.empty()) << e.sfx;
        AudioState state = new_audio_state(0);
        request_sfx(state, memory, SfxRequest{.n = e.sfx});
        std::vector<int16_t> ours(theirs.size());
        render(state, memory, ours);
        const Agreement agreement = compare(ours, theirs);
        std::printf("sfx%-2d  windows %2d  spectral similarity %.3f  pitch agreement %.3f\n", e.sfx, agreement.windows,
                    agreement.similarity, agreement.pitch);
        similarity += agreement.similarity;
        if (e.tonal) {
            pitch += agreement.pitch;
            ++tonal;
        }
    }
    similarity /= static_cast<double>(std::size(exports));
    pitch /= tonal;
    std::printf("mean spectral similarity %.3f, pitch agreement of the tonal effects %.3f\n", similarity, pitch);
    EXPECT_GT(similarity, 0.85);
    EXPECT_GT(pitch, 0.85);
}

}  // namespace
}  // namespace quorlet::audio
