// The fixed regular expressions of the dialect rules, compiled once per
// process and shared read-only between threads.
#pragma once

#include <string_view>

#include "dialect/pcre2.hpp"

namespace quorlet::dialect {

enum class PatternId {
    not_equal,
    double_slash,
    button_call,
    one_line_if,
    compound_assignment,
    print_shorthand,
    binary_literal,
    then_word,
};

// Callout number that a pattern reaches after a failed scan to the end of a
// line segment; the scan loop charges that work against its budget.
inline constexpr int kFailedLineScanCallout = 1;

// The compiled pattern `id`. The whole set is compiled on the first call.
const pcre2_code* pattern(PatternId id);

// Compiles `text` the way every dialect pattern is compiled: bytes, not UTF,
// so `\s`, `\b` and the POSIX classes are ASCII; line feed is the only
// newline; JIT when the platform allows it, the interpreter otherwise.
// Returns null when the text is not a valid pattern.
CodePtr compile_pattern(std::string_view text);

// True when the word `then` (the `\bthen\b` pattern) occurs in `text`.
bool contains_then_word(std::string_view text);

}  // namespace quorlet::dialect
