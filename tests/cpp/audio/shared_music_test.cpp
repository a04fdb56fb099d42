// The music of real cartridges: started where the cartridge's code starts it
// (its first music(n) call), 600 frames make sound and go from pattern to pattern.
// Skips when the shared folder is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "audio_fixture.hpp"
#include "machine/cartridge/cartridge.hpp"

namespace quorlet::audio {
namespace {

namespace fs = std::filesystem;

// The pattern of the code's first music(n) with a literal n, else the first pattern with a channel playing.
int first_pattern(const machine::Cartridge& cartridge) {
    std::smatch match;
    if (std::regex_search(cartridge.code, match, std::regex(R"(music\s*\(\s*(\d+))"))) return std::stoi(match[1]);
    for (int p = 0; p < kPatternCount; ++p) {
        if (!read_pattern(MemoryView(cartridge.memory), p).empty()) return p;
    }
    return 0;
}

TEST(SharedMusic, RealCartridgesPlayTheirMusic) {
    const char* shared = std::getenv("QUORLET_SHARED_DIR");
    const fs::path dir = fs::path(shared == nullptr ? "" : shared) / "carts" / "real";
    if (shared == nullptr || !fs::is_directory(dir)) GTEST_SKIP() << "no shared cartridges";
    for (const char* name : {"halloween.p8", "undune2-min.p8", "bluejump.p8", "gruber-music2.p8.png"}) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto cartridge = machine::decode_cartridge(bytes);
        ASSERT_TRUE(cartridge.has_value()) << name;
        const MemoryView memory(cartridge->memory);
        AudioState state = new_audio_state(0);
        request_music(state, memory, {.n = first_pattern(*cartridge)});
        double level = 0;
        for (uint64_t frame = 0; frame < 600; ++frame) {
            std::vector<int16_t> samples(samples_in_frame(frame, 30));
            render(state, memory, samples);
            level = std::max(level, testing::rms(samples, 0, samples.size()));
        }
        EXPECT_GT(level, 1000) << name;
        // Patterns follow each other (bluejump's music(2) is one pattern looping on itself).
        EXPECT_GE(audio_stat(state, 55).number, 2) << name;
        EXPECT_TRUE(audio_stat(state, 57).boolean) << name;
    }
}

}  // namespace
}  // namespace quorlet::audio
