#include "dialect/rewrites.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dialect/patterns.hpp"

namespace quorlet::dialect {

namespace {

// U+FE0F VARIATION SELECTOR-16, which often follows the glyphs.
constexpr std::string_view kEmojiSelector = "\xEF\xB8\x8F";

struct ButtonGlyph {
    std::string_view utf8;
    std::string_view digit;
};

constexpr std::array<ButtonGlyph, 6> kButtonGlyphs = {{
    {"\xE2\xAC\x85", "0"},      // U+2B05 left arrow
    {"\xE2\x9E\xA1", "1"},      // U+27A1 right arrow
    {"\xE2\xAC\x86", "2"},      // U+2B06 up arrow
    {"\xE2\xAC\x87", "3"},      // U+2B07 down arrow
    {"\xF0\x9F\x85\xBE", "4"},  // U+1F17E O button
    {"\xE2\x9D\x8E", "5"},      // U+274E X button
}};

std::string_view button_argument(std::string_view token) {
    while (token.ends_with(kEmojiSelector)) token.remove_suffix(kEmojiSelector.size());
    for (const ButtonGlyph& glyph : kButtonGlyphs) {
        if (token == glyph.utf8) return glyph.digit;
    }
    return token;
}

// The offset of the ")" that closes the "(" at offset 0, if any.
std::optional<size_t> closing_parenthesis(std::string_view text) {
    size_t depth = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '(') {
            ++depth;
        } else if (text[at] == ')') {
            if (--depth == 0) return at;
        }
    }
    return std::nullopt;
}

// Base-2 digits as an unsigned 64-bit number: none when empty, when a
// character is not a binary digit, or when the value does not fit.
std::optional<uint64_t> parse_binary(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c != '0' && c != '1') return std::nullopt;
        if (value > (UINT64_MAX >> 1)) return std::nullopt;
        value = (value << 1) | static_cast<uint64_t>(c - '0');
    }
    return value;
}

void append_hex(uint64_t value, std::string& out) {
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    out.append(buffer, end);
}

}  // namespace

void rewrite_not_equal(const Match&, std::string& out) { out += "~="; }

void rewrite_double_slash(const Match&, std::string& out) { out += "--"; }

void rewrite_button_call(const Match& match, std::string& out) {
    out += match.group(1);
    out += '(';
    out += button_argument(match.group(2));
    out += ')';
}

void rewrite_one_line_if(const Match& match, std::string& out) {
    std::string_view indent = match.group(1);
    std::string_view rest = match.group(2);
    std::optional<size_t> close = contains_then_word(rest) ? std::nullopt : closing_parenthesis(rest);
    if (!close) {
        out += match.whole();
        return;
    }
    std::string_view condition = rest.substr(1, *close - 1);
    std::string_view tail = rest.substr(*close + 1);
    size_t comment = tail.find("--");
    out += indent;
    out += "if ";
    out += condition;
    out += " then ";
    out += tail.substr(0, comment);
    out += " end";
    if (comment != std::string_view::npos) {
        out += ' ';
        out += tail.substr(comment);
    }
}

void rewrite_compound_assignment(const Match& match, std::string& out) {
    append_template("$1 = $1 $2 ($3)$4", match, out);
}

void rewrite_print_shorthand(const Match& match, std::string& out) { append_template("${1}print($2)", match, out); }

void rewrite_binary_literal(const Match& match, std::string& out) {
    std::string_view before = match.group(1);
    std::string_view digits = match.group(2);
    size_t dot = digits.find('.');
    std::optional<uint64_t> integer = parse_binary(digits.substr(0, dot));
    if (!integer) {
        out += match.whole();
        return;
    }
    out += before;
    out += "0x";
    append_hex(*integer, out);
    if (dot == std::string_view::npos || dot + 1 == digits.size()) return;
    // The fraction is read as its own base-2 number after padding it to four
    // digits, so 0b0.1 is 0x0.8 but 0b0.00001 is 0x0.1. A fraction that does
    // not read (a second dot, too many digits) is dropped.
    std::string fraction(digits.substr(dot + 1));
    if (fraction.size() < 4) fraction.append(4 - fraction.size(), '0');
    if (std::optional<uint64_t> value = parse_binary(fraction)) {
        out += '.';
        append_hex(*value, out);
    }
}

}  // namespace quorlet::dialect
