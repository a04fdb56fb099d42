// Reading cartridge text: lines, characters of already validated UTF-8,
// Unicode white space and the version number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet::machine {

// Splits text into the pieces between line feeds, each without one trailing
// "\r"; a final piece without a line feed counts, an empty one after the last
// line feed does not.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// Steps through the code points of valid UTF-8, keeping each one's bytes.
class CharCursor {
public:
    explicit CharCursor(std::string_view text) : text_(text) {}

    bool at_end() const { return position_ >= text_.size(); }
    // The next character's code point and bytes; call only when not at_end().
    char32_t next(std::string_view* bytes = nullptr);

private:
    std::string_view text_;
    size_t position_ = 0;
};

// The White_Space property of Unicode.
bool is_unicode_whitespace(char32_t c);

std::string_view trim_unicode_whitespace(std::string_view text);

// Code points of valid UTF-8 text.
size_t count_characters(std::string_view text);

std::string encode_utf8(char32_t c);

// 0-15 for an ASCII hex digit, nothing otherwise.
std::optional<uint8_t> hex_value(char32_t c);

// The number of a version line ("version " and an unsigned 8-bit decimal,
// optionally with a plus sign, white space around it allowed).
std::optional<uint8_t> parse_version_line(std::string_view line);

}  // namespace quorlet::machine
