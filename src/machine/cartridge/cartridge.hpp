// A decoded cartridge: program text, 64 KiB memory image, named text sections.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "machine/memory_map.hpp"

namespace quorlet::machine {

enum class CartridgeKind : uint8_t { TextCartridge = 0, PngCartridge = 1, RomImage = 2, CodeOnlyRom = 3 };

struct Cartridge {
    std::string code;  // PICO-8 dialect, UTF-8, untranslated
    MemoryImage memory{};
    std::vector<std::pair<std::string, std::string>> sections;  // text cartridges, in order of first marker
    CartridgeKind kind = CartridgeKind::TextCartridge;
    uint8_t version = 0;
};

// The single error of cartridge decoding; `message()` is its display text.
struct CartridgeError {
    enum class Kind : uint8_t {
        EmptyArtifact,
        InvalidUtf8,
        MissingHeader,
        BadVersionLine,
        MissingLuaSection,
        InvalidHexDigit,
        InvalidPng,
        CorruptPng,
        CodeDecodeFailed,
        UnsupportedArtifact,
    };
    Kind kind;
    std::string detail;   // InvalidUtf8, InvalidPng, CodeDecodeFailed
    std::string character;  // InvalidHexDigit: the offending character as UTF-8
    std::string section;    // InvalidHexDigit
    size_t line = 0;        // InvalidHexDigit, 1-based

    std::string message() const;
};

// What the decoder admits beyond the three artifact forms every level reads:
// `code_only_rom` is a program exported alone, its compressed code without the
// 32 KiB of data before it (compatibility level 1).
struct DecodeOptions {
    bool code_only_rom = false;
};

std::expected<Cartridge, CartridgeError> decode_cartridge(std::span<const uint8_t> artifact,
                                                          DecodeOptions options = {});

}  // namespace quorlet::machine
