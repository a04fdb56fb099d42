#include "dialect/substitute.hpp"

#include <cstddef>

#include "dialect/patterns.hpp"

namespace quorlet::dialect {

namespace {

// Per-attempt bound on backtracking, a second line of defence: the patterns
// do a few steps per character they inspect from one start, and the work of
// failed line scans inside one attempt is capped by the budget below, so the
// limit sits well above what any attempt needs.
constexpr size_t kMatchLimitBase = 10'000'000;
constexpr size_t kMatchLimitPerByte = 64;
// Interpreter frames (used only without JIT), in KiB.
constexpr uint32_t kHeapLimitKib = 64 * 1024;
// Total work of failed line scans, in bytes inspected. Ordinary programs use
// next to none: a scan fails only where a carriage return without a line
// feed, or the end of the text, cuts an assignment short.
constexpr size_t kScanBudgetBase = 64 * 1024;
constexpr size_t kScanBudgetPerByte = 2;

bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct ScanBudget {
    size_t remaining;
};

// A failed right-hand-side scan from `from` ran over the blanks, then to the
// next carriage return or line feed, then over the blanks after it.
size_t failed_line_scan_cost(const unsigned char* text, size_t size, size_t from) {
    size_t at = from;
    while (at < size && is_blank(text[at])) ++at;
    while (at < size && text[at] != '\r' && text[at] != '\n') ++at;
    while (at < size && is_blank(text[at])) ++at;
    return at - from + 1;
}

int charge_scan(pcre2_callout_block* block, void* data) {
    if (block->callout_number != kFailedLineScanCallout) return 0;
    auto* budget = static_cast<ScanBudget*>(data);
    size_t cost = failed_line_scan_cost(block->subject, block->subject_length, block->current_position);
    if (cost > budget->remaining) {
        budget->remaining = 0;
        return PCRE2_ERROR_CALLOUT;
    }
    budget->remaining -= cost;
    return 0;
}

// base + per_byte * size, saturating.
size_t scaled(size_t base, size_t per_byte, size_t size) {
    if (per_byte != 0 && size > (SIZE_MAX - base) / per_byte) return SIZE_MAX;
    return base + per_byte * size;
}

MatchContextPtr bounded_context(size_t size, ScanBudget& budget) {
    MatchContextPtr context(pcre2_match_context_create(nullptr));
    if (!context) return nullptr;
    size_t match_limit = scaled(kMatchLimitBase, kMatchLimitPerByte, size);
    pcre2_set_match_limit(context.get(), match_limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(match_limit));
    pcre2_set_heap_limit(context.get(), kHeapLimitKib);
    pcre2_set_callout(context.get(), charge_scan, &budget);
    return context;
}

}  // namespace

std::string_view Match::group(uint32_t n) const {
    if (n >= groups_) return {};
    PCRE2_SIZE start = offsets_[2 * n];
    PCRE2_SIZE end = offsets_[2 * n + 1];
    if (start == PCRE2_UNSET || end < start) return {};
    return subject_.substr(start, end - start);
}

void append_template(std::string_view replacement, const Match& match, std::string& out) {
    for (size_t at = 0; at < replacement.size();) {
        char c = replacement[at];
        if (c != '$' || at + 1 == replacement.size()) {
            out.push_back(c);
            ++at;
            continue;
        }
        bool braced = replacement[at + 1] == '{';
        size_t digits = at + 1 + (braced ? 1 : 0);
        size_t end = digits;
        uint32_t number = 0;
        while (end < replacement.size() && replacement[end] >= '0' && replacement[end] <= '9' && end - digits < 9) {
            number = number * 10 + static_cast<uint32_t>(replacement[end] - '0');
            ++end;
        }
        bool closed = !braced || (end < replacement.size() && replacement[end] == '}');
        if (end == digits || !closed) {
            out.push_back(c);
            ++at;
            continue;
        }
        out.append(match.group(number));
        at = end + (braced ? 1 : 0);
    }
}

std::string replace_all(std::string text, const pcre2_code* code, Rewrite rewrite) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const size_t size = text.size();
    ScanBudget budget{scaled(kScanBudgetBase, kScanBudgetPerByte, size)};
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    MatchContextPtr context = bounded_context(size, budget);
    if (!data || !context) return text;

    std::string out;
    bool matched = false;
    size_t copied = 0;
    size_t from = 0;
    while (from <= size) {
        int rc = pcre2_match(code, subject, size, from, 0, data.get(), context.get());
        // No match, or a bound ran out: the rest stays as it is.
        if (rc <= 0) break;
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
        size_t start = offsets[0];
        size_t end = offsets[1];
        if (!matched) {
            out.reserve(size + size / 8 + 64);
            matched = true;
        }
        out.append(text, copied, start - copied);
        rewrite(Match(text, offsets, static_cast<uint32_t>(rc)), out);
        copied = end;
        from = end;
        if (end == start) {
            // An empty match: keep the next character and search after it.
            if (end == size) break;
            out.push_back(text[end]);
            copied = from = end + 1;
        }
    }
    if (!matched) return text;
    out.append(text, copied);
    return out;
}

}  // namespace quorlet::dialect
