// What each dialect rule writes in place of one of its matches.
#pragma once

#include <string>

#include "dialect/substitute.hpp"

namespace quorlet::dialect {

void rewrite_not_equal(const Match& match, std::string& out);
void rewrite_double_slash(const Match& match, std::string& out);
// btn(⬅️) -> btn(0); btn( k ) -> btn(k).
void rewrite_button_call(const Match& match, std::string& out);
// if (c) s -> if c then s end, keeping a trailing comment after the end.
void rewrite_one_line_if(const Match& match, std::string& out);
// a += b -> a = a + (b).
void rewrite_compound_assignment(const Match& match, std::string& out);
// ?x -> print(x).
void rewrite_print_shorthand(const Match& match, std::string& out);
// 0b101 -> 0x5, 0b1.1 -> 0x1.8.
void rewrite_binary_literal(const Match& match, std::string& out);

}  // namespace quorlet::dialect
