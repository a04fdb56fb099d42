// Replacement of every match of a pattern, scanning left to right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dialect/pcre2.hpp"

namespace quorlet::dialect {

// One match: the subject and its capture offsets.
class Match {
public:
    Match(std::string_view subject, const PCRE2_SIZE* offsets, uint32_t groups)
        : subject_(subject), offsets_(offsets), groups_(groups) {}

    std::string_view whole() const { return group(0); }
    // The text of capture `n`; empty when the group did not take part.
    std::string_view group(uint32_t n) const;

private:
    std::string_view subject_;
    const PCRE2_SIZE* offsets_;
    uint32_t groups_;
};

// Appends the replacement for `match` to `out`.
using Rewrite = void (*)(const Match& match, std::string& out);

// Appends `replacement` with "$n" and "${n}" replaced by capture n (nothing
// for a group that did not take part); any other "$" is kept.
void append_template(std::string_view replacement, const Match& match, std::string& out);

// Replaces every non-overlapping match of `code` in `text` by what `rewrite`
// makes of it. With no match, `text` itself is returned, not a copy.
//
// The scan cannot fail. Its work is bounded: each attempt under a match
// limit, and the work that a pattern reports through its failed-line-scan
// callout under a budget proportional to the text. Should either run out,
// which only contrived text can cause, the text from the current scan
// position on is left as it is.
std::string replace_all(std::string text, const pcre2_code* code, Rewrite rewrite);

}  // namespace quorlet::dialect
