#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../decompress/stream_builders.hpp"
#include "fixtures.hpp"
#include "machine/cartridge/cartridge.hpp"
#include "machine/cartridge/memory_image.hpp"

namespace quorlet::machine {
namespace {

using testing::bytes_of;
using testing::text_cartridge;

const std::string kUnsupported = "unsupported PICO-8 artifact; expected .p8, .p8.png, or 32 KiB .p8.rom";

std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size, uint8_t fill = ' ') {
    bytes.resize(size, fill);
    return bytes;
}

std::vector<uint8_t> png_signature_then_garbage(size_t size) {
    std::vector<uint8_t> bytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    bytes.resize(size, 0);
    if (size >= 0x4300 + 8) std::copy_n("print(1)", 8, bytes.begin() + 0x4300);
    return bytes;
}

TEST(DecodeCartridge, EmptyArtifact) {
    const auto cartridge = decode_cartridge({});
    ASSERT_FALSE(cartridge.has_value());
    EXPECT_EQ(cartridge.error().message(), "artifact is empty");
}

struct KindCase {
    const char* name;
    std::vector<uint8_t> artifact;
    CartridgeKind kind;
    std::string code;
};

class DecodeKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(DecodeKind, FollowsTheDetectionOrder) {
    const auto cartridge = decode_cartridge(GetParam().artifact);
    ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
    EXPECT_EQ(cartridge->kind, GetParam().kind);
    EXPECT_EQ(cartridge->code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Artifacts, DecodeKind,
    ::testing::Values(
        KindCase{"text", text_cartridge("__lua__\nx=1\n"), CartridgeKind::TextCartridge, "x=1"},
        // a text that is also exactly a ROM's size stays text
        KindCase{"text_of_rom_size", padded(text_cartridge("__lua__\nx=1\n"), 32768), CartridgeKind::TextCartridge,
                 "x=1\n" + std::string(32768 - 65, ' ')},
        // version 300 fails the detector; at ROM size the bytes are a ROM
        KindCase{"bad_version_at_rom_size", padded(text_cartridge("__lua__\nx=1\n", "300"), 32768, 0),
                 CartridgeKind::RomImage, ""},
        KindCase{"rom", padded({}, 32768, 0), CartridgeKind::RomImage, ""},
        KindCase{"png_signature_at_rom_size", png_signature_then_garbage(32768), CartridgeKind::RomImage, "print(1)"},
        KindCase{"png", testing::png_cartridge(std::vector<uint8_t>(32800, 0)), CartridgeKind::PngCartridge, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<uint8_t> artifact;
    std::string message;
};

class DecodeRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DecodeRefuses, WithItsMessage) {
    const auto cartridge = decode_cartridge(GetParam().artifact);
    ASSERT_FALSE(cartridge.has_value());
    EXPECT_EQ(cartridge.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Artifacts, DecodeRefuses,
    ::testing::Values(
        RefusalCase{"bad_version_other_size", text_cartridge("__lua__\nx=1\n", "300"), kUnsupported},
        RefusalCase{"header_without_slashes", bytes_of("pico-8 cartridge\nversion 1\n__lua__\nx=1\n"), kUnsupported},
        RefusalCase{"one_byte", {0}, kUnsupported}, RefusalCase{"rom_minus_one", padded({}, 32767, 0), kUnsupported},
        RefusalCase{"rom_plus_one", padded({}, 32769, 0), kUnsupported},
        RefusalCase{"detected_but_no_lua_section", text_cartridge("__lua__x\nprint(1)\n"), "missing __lua__ section"},
        RefusalCase{"bad_hex_in_text", text_cartridge("__lua__\n__gff__\n0z\n"),
                    "invalid hexadecimal digit z in gff at line 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecodeCartridge, ShortArtifactWithPngSignatureKeepsTheImageError) {
    const auto cartridge = decode_cartridge(png_signature_then_garbage(100));
    ASSERT_FALSE(cartridge.has_value());
    EXPECT_EQ(cartridge.error().kind, CartridgeError::Kind::InvalidPng);
}

TEST(DecodeCartridge, CorruptImageAtRomSizeFallsBackToRom) {
    std::vector<uint8_t> payload(32800, 0);
    payload[0x8006] = 1;  // a digest that cannot match
    auto png = testing::png_cartridge(payload);
    ASSERT_LT(png.size(), 32768u);
    EXPECT_EQ(decode_cartridge(png).error().kind, CartridgeError::Kind::CorruptPng);
    png.resize(32768, 0);  // trailing bytes after IEND
    const auto cartridge = decode_cartridge(png);
    ASSERT_TRUE(cartridge.has_value());
    EXPECT_EQ(cartridge->kind, CartridgeKind::RomImage);
}

TEST(DecodeCartridge, SameBytesSameCartridge) {
    const auto artifact = text_cartridge("__lua__\nx=1\n__gfx__\n0123\n__music__\n01 02030405\n");
    const auto first = decode_cartridge(artifact);
    const auto second = decode_cartridge(artifact);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->code, second->code);
    EXPECT_EQ(first->memory, second->memory);
    EXPECT_EQ(first->sections, second->sections);
}

// A program exported alone (a compressed stream shorter than a ROM image) is
// read only when the options ask for it; without them, and for anything that
// is not a compressed stream, the message stays the same.
TEST(DecodeCartridge, CodeOnlyRomOnlyWhenAsked) {
    using decompress::testing::legacy_region;
    using decompress::testing::pxa_region;
    const DecodeOptions code_only{.code_only_rom = true};
    struct Case {
        const char* name;
        std::vector<uint8_t> artifact;
        DecodeOptions options;
        std::string code;  // empty: refused as unsupported
    };
    const Case cases[] = {
        {"legacy stream, asked", legacy_region(2, std::vector<uint8_t>{0x0D, 0x0E}), code_only, "ab"},
        {"legacy stream, not asked", legacy_region(2, std::vector<uint8_t>{0x0D, 0x0E}), {}, ""},
        {"pxa stream, not asked", pxa_region(0, std::vector<uint8_t>{}), {}, ""},
        {"plain bytes, asked", bytes_of("print(1)"), code_only, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cartridge = decode_cartridge(c.artifact, c.options);
        if (c.code.empty()) {
            ASSERT_FALSE(cartridge.has_value());
            EXPECT_EQ(cartridge.error().message(), kUnsupported);
            continue;
        }
        ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
        EXPECT_EQ(cartridge->code, c.code);
        EXPECT_EQ(cartridge->kind, CartridgeKind::CodeOnlyRom);
        EXPECT_TRUE(cartridge->memory == new_memory_image());
    }
    const auto broken = decode_cartridge(legacy_region(4, std::vector<uint8_t>{0x0D, 60, 0x12}), code_only);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, CartridgeError::Kind::CodeDecodeFailed);
}

}  // namespace
}  // namespace quorlet::machine
