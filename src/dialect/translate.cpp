#include "dialect/translate.hpp"

#include <array>
#include <utility>

#include "dialect/patterns.hpp"
#include "dialect/rewrites.hpp"
#include "dialect/substitute.hpp"

namespace quorlet::dialect {

namespace {

struct Rule {
    PatternId pattern;
    Rewrite rewrite;
};

// Applied in this order, each to the output of the one before.
constexpr std::array<Rule, 7> kRules = {{
    {PatternId::not_equal, rewrite_not_equal},
    {PatternId::double_slash, rewrite_double_slash},
    {PatternId::button_call, rewrite_button_call},
    {PatternId::one_line_if, rewrite_one_line_if},
    {PatternId::compound_assignment, rewrite_compound_assignment},
    {PatternId::print_shorthand, rewrite_print_shorthand},
    {PatternId::binary_literal, rewrite_binary_literal},
}};

}  // namespace

std::string translate_dialect(std::string source) {
    for (const Rule& rule : kRules) source = replace_all(std::move(source), pattern(rule.pattern), rule.rewrite);
    return source;
}

}  // namespace quorlet::dialect
