// Translation of the PICO-8 dialect of Lua into plain Lua 5.4.
#pragma once

#include <string>

namespace quorlet::dialect {

// Rewrites the PICO-8 shorthands of `source` (!=, //, button glyphs, one-line
// if, compound assignment, ? print, binary literals) into Lua 5.4. The rewrite
// is textual: strings and comments are rewritten too. It cannot fail, runs in
// time roughly linear in the text, and a rule that matches nothing hands its
// input on without copying.
std::string translate_dialect(std::string source);

}  // namespace quorlet::dialect
