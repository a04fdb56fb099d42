// Real cartridges and decode vectors from the shared folder (QUORLET_SHARED_DIR);
// every test skips when the folder is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "fixtures.hpp"
#include "machine/cartridge/cartridge.hpp"
#include "machine/cartridge/character_table.hpp"
#include "machine/cartridge/png_cartridge.hpp"
#include "machine/cartridge/rom_image.hpp"

namespace quorlet::machine {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> carts_dir() {
    const char* shared = std::getenv("QUORLET_SHARED_DIR");
    if (!shared) return std::nullopt;
    fs::path dir = fs::path(shared) / "carts";
    if (!fs::is_directory(dir / "real") || !fs::is_directory(dir / "vectors")) return std::nullopt;
    return dir;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rows of a tab-separated manifest, as column name to value.
std::vector<std::map<std::string, std::string>> read_manifest(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
    auto split = [](const std::string& text) {
        std::vector<std::string> cells;
        std::stringstream stream(text);
        std::string cell;
        while (std::getline(stream, cell, '\t')) cells.push_back(cell);
        return cells;
    };
    if (std::getline(in, line)) columns = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// The program bytes of a ROM or image cartridge, before they become text.
std::vector<uint8_t> program_bytes(const Cartridge& cartridge, const std::vector<uint8_t>& artifact) {
    std::vector<uint8_t> rom = artifact;
    if (cartridge.kind == CartridgeKind::PngCartridge) rom = extract_png_payload(artifact).value();
    return decode_program_region(std::span(rom).subspan(kProgramAddress, kProgramRegionSize)).value();
}

// The text form the vector tool writes: control characters 0x01-0x0F it shows
// as superscript glyphs (listed in the vectors' manifest), the rest as usual.
std::string text_form(const std::vector<uint8_t>& program) {
    static const std::map<uint8_t, std::string> superscripts = {
        {0x01, testing::utf8({0x00B9})}, {0x02, testing::utf8({0x00B2})}, {0x03, testing::utf8({0x00B3})},
        {0x04, testing::utf8({0x2074})}, {0x05, testing::utf8({0x2075})}, {0x06, testing::utf8({0x2076})},
        {0x07, testing::utf8({0x2077})}, {0x08, testing::utf8({0x2078})}, {0x0B, testing::utf8({0x1D47})},
        {0x0C, testing::utf8({0x1D9C})}, {0x0E, testing::utf8({0x1D49})}, {0x0F, testing::utf8({0x1DA0})}};
    std::string text;
    for (uint8_t byte : program) {
        const auto it = superscripts.find(byte);
        text += it != superscripts.end() ? it->second : std::string(cartridge_character(byte));
    }
    return text;
}

TEST(RealCartridges, AllDecode) {
    const auto dir = carts_dir();
    if (!dir) GTEST_SKIP() << "shared cartridges not available";
    const auto rows = read_manifest(*dir / "real" / "MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());
    size_t decoded = 0, refused = 0;
    for (const auto& row : rows) {
        const std::string& file = row.at("file");
        SCOPED_TRACE(file);
        const auto artifact = read_file(*dir / "real" / file);
        ASSERT_FALSE(artifact.empty());
        const auto cartridge = decode_cartridge(artifact);
        if (row.at("notes").find("256-byte code-only export") != std::string::npos) {
            ASSERT_FALSE(cartridge.has_value());
            EXPECT_EQ(cartridge.error().kind, CartridgeError::Kind::UnsupportedArtifact);
            ++refused;
            continue;
        }
        ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
        ++decoded;
        // "byte 0x8000 = N" for images, "line: version N" for text.
        const std::string& version = row.at("version");
        const std::string number = version.substr(version.find_last_of(' ') + 1);
        EXPECT_EQ(cartridge->version, std::stoi(number));
        const bool image = file.ends_with(".p8.png");
        EXPECT_EQ(cartridge->kind, image ? CartridgeKind::PngCartridge : CartridgeKind::TextCartridge);
    }
    EXPECT_EQ(refused, 1u);
    std::cout << "[ decoded " << decoded << " real cartridges, refused " << refused << " ]\n";
}

// Each vector row names an input (or "(none; ...)" for the refused one), the
// cartridge it was derived from, and the expected program bytes and text.
TEST(DecodeVectors, MatchTheirExpectedPrograms) {
    const auto dir = carts_dir();
    if (!dir) GTEST_SKIP() << "shared cartridges not available";
    const fs::path vectors = *dir / "vectors";
    const auto rows = read_manifest(vectors / "MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());
    size_t checked = 0;
    for (const auto& row : rows) {
        const std::string& file = row.at("file");
        SCOPED_TRACE(file);
        std::istringstream expected_files(row.at("expected code file"));
        std::string bin_name, lua_name;
        expected_files >> bin_name >> lua_name;
        const std::string derived = row.at("derived from").substr(0, row.at("derived from").find(' '));

        if (file.starts_with("(none")) {
            const auto refused = decode_cartridge(read_file(*dir / derived));
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().kind, CartridgeError::Kind::UnsupportedArtifact);
            ++checked;
            continue;
        }
        const auto program = read_file(vectors / bin_name);
        // A plain vector and a flag: an optional here trips g++ 12's -Wmaybe-uninitialized.
        const bool has_text = !lua_name.empty();
        const std::vector<uint8_t> text = has_text ? read_file(vectors / lua_name) : std::vector<uint8_t>{};

        // The vector itself and, when it is one of the real cartridges, its source.
        std::vector<fs::path> inputs = {vectors / file};
        if (derived.starts_with("real/")) inputs.push_back(*dir / derived);
        for (const auto& input : inputs) {
            SCOPED_TRACE(input.filename().string());
            const auto artifact = read_file(input);
            const auto cartridge = decode_cartridge(artifact);
            ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
            if (cartridge->kind == CartridgeKind::TextCartridge) {
                EXPECT_EQ(cartridge->code, has_text ? testing::text_of(text) : text_form(program));
            } else {
                EXPECT_EQ(program_bytes(*cartridge, artifact), program);
                EXPECT_EQ(cartridge->code, decode_code_bytes(program));
                if (has_text) {
                    EXPECT_EQ(cartridge->code, testing::text_of(text));
                }
            }
        }
        ++checked;
    }
    std::cout << "[ checked " << checked << " decode vectors ]\n";
}

// The code-only export level 0 refuses: level 1 reads it as the program
// alone, the bytes its decode vector expects.
TEST(DecodeVectors, CodeOnlyRomWithLevelOnesOptions) {
    const auto dir = carts_dir();
    if (!dir) GTEST_SKIP() << "shared cartridges not available";
    const auto artifact = read_file(*dir / "real" / "heartbyte-tiny.p8.rom");
    const auto expected = read_file(*dir / "vectors" / "heartbyte-tiny.expected.bin");
    if (artifact.empty() || expected.empty()) GTEST_SKIP() << "heartbyte-tiny is not present";
    const auto cartridge = decode_cartridge(artifact, {.code_only_rom = true});
    ASSERT_TRUE(cartridge.has_value()) << cartridge.error().message();
    EXPECT_EQ(cartridge->code, decode_code_bytes(expected));
    EXPECT_EQ(cartridge->kind, CartridgeKind::CodeOnlyRom);
}

}  // namespace
}  // namespace quorlet::machine
