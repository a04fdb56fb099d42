#include "machine/cartridge/character_table.hpp"

#include <algorithm>
#include <array>

namespace quorlet::machine {

namespace {

constexpr char32_t kVariationSelector = 0xFE0F;

// Byte to code points; `second` is the variation selector or zero. Bytes
// 0x00-0x0F and 0x20-0x7E are their own code points.
struct Glyph {
    char32_t first;
    char32_t second = 0;
};

constexpr std::array<char32_t, 16> kSymbols10 = {0x25AE, 0x25A0, 0x25A1, 0x2059, 0x2058, 0x2016, 0x25C0, 0x25B6,
                                                 0x300C, 0x300D, 0x00A5, 0x2022, 0x3001, 0x3002, 0x309B, 0x309C};

// 0x7F-0x99; a zero second entry means no selector.
constexpr std::array<Glyph, 27> kSymbols7F = {{
    {0x25CB},
    {0x2588},
    {0x2592},
    {0x1F431},
    {0x2B07, kVariationSelector},
    {0x2591},
    {0x273D},
    {0x25CF},
    {0x2665},
    {0x2609},
    {0xC6C3},
    {0x2302},
    {0x2B05, kVariationSelector},
    {0x1F610},
    {0x266A},
    {0x1F17E, kVariationSelector},
    {0x25C6},
    {0x2026},
    {0x27A1, kVariationSelector},
    {0x2605},
    {0x29D7},
    {0x2B06, kVariationSelector},
    {0x02C7},
    {0x2227},
    {0x274E},
    {0x25A4},
    {0x25A5},
}};

// 0x9A-0xCB: hiragana, then four small hiragana. Katakana 0xCC-0xFD are the
// same characters shifted by 0x60.
constexpr std::array<char32_t, 50> kHiragana = {
    0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059,
    0x305B, 0x305D, 0x305F, 0x3061, 0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F,
    0x3072, 0x3075, 0x3078, 0x307B, 0x307E, 0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089,
    0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3092, 0x3093, 0x3063, 0x3083, 0x3085, 0x3087};
constexpr char32_t kKatakanaShift = 0x60;

constexpr Glyph glyph_of(unsigned byte) {
    if (byte < 0x10 || (byte >= 0x20 && byte <= 0x7E)) return {byte};
    if (byte < 0x20) return {kSymbols10[byte - 0x10]};
    if (byte <= 0x99) return kSymbols7F[byte - 0x7F];
    if (byte <= 0xCB) return {kHiragana[byte - 0x9A]};
    if (byte <= 0xFD) return {kHiragana[byte - 0xCC] + kKatakanaShift};
    return {byte == 0xFE ? char32_t{0x25DC} : char32_t{0x25DD}};
}

// P8SCII as PICO-8 0.2 writes program text: control characters 0x01-0x0F
// are superscripts, except tab, newline and return (0x09, 0x0A, 0x0D), which
// stay themselves; the rest as in the cartridge table.
constexpr std::array<char32_t, 16> kControlSuperscripts = {
    0, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0, 0, 0x1D47, 0x1D9C, 0, 0x1D49, 0x1DA0};

constexpr Glyph p8scii_glyph_of(unsigned byte) {
    if (byte < kControlSuperscripts.size() && kControlSuperscripts[byte] != 0) return {kControlSuperscripts[byte]};
    return glyph_of(byte);
}

struct Encoded {
    std::array<char, 7> bytes{};
    uint8_t size = 0;

    constexpr void append(char32_t cp) {
        auto put = [&](unsigned value) { bytes[size++] = static_cast<char>(value); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
};

constexpr std::array<Encoded, 256> build_table(Glyph (*glyph_of_byte)(unsigned)) {
    std::array<Encoded, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const Glyph glyph = glyph_of_byte(byte);
        table[byte].append(glyph.first);
        if (glyph.second != 0) table[byte].append(glyph.second);
    }
    return table;
}

constexpr std::array<Encoded, 256> kTable = build_table(glyph_of);
constexpr std::array<Encoded, 256> kP8sciiTable = build_table(p8scii_glyph_of);

// The first code point of every character that is not its own byte, with
// that byte, sorted by code point for the reverse lookup.
struct CodePointByte {
    char32_t code_point;
    uint8_t byte;
};

constexpr bool is_own_byte(unsigned byte) { return p8scii_glyph_of(byte).first == byte; }

// Bytes 0x00, 0x09, 0x0A, 0x0D and 0x20-0x7E are their own code points.
constexpr auto build_reverse() {
    std::array<CodePointByte, 256 - 4 - 95> reverse{};
    size_t n = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (!is_own_byte(byte)) reverse[n++] = {p8scii_glyph_of(byte).first, static_cast<uint8_t>(byte)};
    }
    std::ranges::sort(reverse, {}, &CodePointByte::code_point);
    return reverse;
}

constexpr auto kReverse = build_reverse();

// The code point starting at text[i] and its length in bytes; {0, 0} when
// the bytes there are not well-formed UTF-8.
struct Decoded {
    char32_t code_point = 0;
    size_t length = 0;
};

Decoded decode_utf8(std::string_view text, size_t i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return {};
    char32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

}  // namespace

std::string_view cartridge_character(uint8_t byte) {
    const Encoded& encoded = kTable[byte];
    return {encoded.bytes.data(), encoded.size};
}

std::string decode_code_bytes(std::span<const uint8_t> bytes) {
    size_t size = 0;
    for (uint8_t byte : bytes) size += kTable[byte].size;
    std::string text;
    text.reserve(size);
    for (uint8_t byte : bytes) text.append(cartridge_character(byte));
    return text;
}

std::string_view p8scii_character(uint8_t byte) {
    const Encoded& encoded = kP8sciiTable[byte];
    return {encoded.bytes.data(), encoded.size};
}

std::string p8scii_to_utf8(std::string_view bytes) {
    size_t size = 0;
    for (char byte : bytes) size += kP8sciiTable[static_cast<uint8_t>(byte)].size;
    std::string text;
    text.reserve(size);
    for (char byte : bytes) text.append(p8scii_character(static_cast<uint8_t>(byte)));
    return text;
}

std::string utf8_to_p8scii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        const Decoded decoded = decode_utf8(text, i);
        const auto* found = std::ranges::lower_bound(kReverse, decoded.code_point, {}, &CodePointByte::code_point);
        if (decoded.length == 0 || found == kReverse.end() || found->code_point != decoded.code_point) {
            size_t keep = decoded.length == 0 ? 1 : decoded.length;
            out.append(text.substr(i, keep));
            i += keep;
            continue;
        }
        out.push_back(static_cast<char>(found->byte));
        i += decoded.length;
        if (p8scii_glyph_of(found->byte).second != 0) {
            const Decoded selector = i < text.size() ? decode_utf8(text, i) : Decoded{};
            if (selector.code_point == kVariationSelector) i += selector.length;
        }
    }
    return out;
}

}  // namespace quorlet::machine
