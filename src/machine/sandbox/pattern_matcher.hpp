// A backtracking matcher for Lua patterns that keeps its choice points on an
// explicit stack instead of the C stack and counts its steps on a StepMeter.
//
// Errors in the pattern are found when the matcher reaches them, as Lua's own
// matcher does: "x%" fails quietly on a subject without an "x" and raises on
// one with it. The nesting limit is Lua's as well: every open capture, closed
// capture and repetition still able to give back holds one nesting level, and
// a match needing more than kMaxMatchNesting raises "pattern too complex".
#pragma once

#include <cstddef>

extern "C" {
#include <lua.h>
}

#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

inline constexpr int kMaxPatternCaptures = 32;
inline constexpr int kMaxMatchNesting = 200;

inline constexpr ptrdiff_t kCaptureOpen = -1;      // capture not closed yet
inline constexpr ptrdiff_t kCapturePosition = -2;  // "()": a position capture

struct PatternCapture {
    const char* start;
    ptrdiff_t length;  // or kCaptureOpen / kCapturePosition
};

// A point the matcher may come back to when the rest of the pattern fails.
struct MatchChoice {
    const char* at;         // subject position of the next alternative
    const char* lowest;     // greedy repetition: the fewest items it may keep
    const char* item;       // the repeated single-character class
    const char* item_end;   // its end, where the quantifier is
    int kind;
    int capture;            // the capture an undo entry restores
};

struct PatternMatcher {
    lua_State* L;
    StepMeter* meter;
    const char* subject;
    const char* subject_end;
    const char* pattern_end;
    int level;  // captures started
    PatternCapture captures[kMaxPatternCaptures];
    MatchChoice choices[kMaxMatchNesting - 1];
};

void init_matcher(PatternMatcher* m, lua_State* L, StepMeter* meter, const char* subject, size_t subject_length,
                  const char* pattern, size_t pattern_length);

// Matches the pattern starting at `pattern` against the subject at `at`; the
// end of the match, or null. Raises Lua errors for malformed patterns.
const char* match_here(PatternMatcher* m, const char* at, const char* pattern);

// Pushes capture `index` of the last match [start, end): the whole match
// stands for capture 0 of a pattern without captures.
void push_capture(PatternMatcher* m, int index, const char* start, const char* end);

// Pushes every capture of the last match (the whole match when there are
// none and `start` is not null); returns how many.
int push_captures(PatternMatcher* m, const char* start, const char* end);

// True when `pattern` holds none of the characters that make a pattern more
// than a plain string.
bool is_plain_pattern(const char* pattern, size_t length);

}  // namespace quorlet::machine
