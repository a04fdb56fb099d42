// Canonical identifiers: dot-separated, non-empty segments of lowercase ASCII
// letters, digits, '_' and '-' ("quorlet.input.digital-key").
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace quorlet {

// The kinds of identifier the framework checks; each names itself in messages.
inline constexpr std::string_view input_id_kind = "input ID";
inline constexpr std::string_view capability_id_kind = "capability ID";
inline constexpr std::string_view schema_family_id_kind = "schema family ID";
inline constexpr std::string_view execution_limit_id_kind = "execution limit ID";

// Checks `value` as an identifier of `kind` (one of the labels above). The first
// failing rule decides the message; nothing is trimmed or case-folded.
Result<void> check_canonical_identifier(std::string_view kind, std::string_view value);

}  // namespace quorlet
