// Schema versions and references: every exchanged record names its format, and
// every schema check is exact equality.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorlet {

class JsonValue;
class JsonWriter;

struct SchemaVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;

    friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
};

struct SchemaRef {
    std::string id;
    SchemaVersion version;

    friend bool operator==(const SchemaRef&, const SchemaRef&) = default;
};

// "1.0.10": decimal, no padding.
std::string to_string(const SchemaVersion& version);
// The ID and the version separated by one space: "quorlet.input_schedule 1.0.0".
std::string to_string(const SchemaRef& schema);

// Fails with "{label} has an empty schema ID" when `id` is empty once Unicode
// white space is trimmed from both ends. The ID itself is never trimmed.
Result<void> check_schema_id_not_blank(std::string_view label, std::string_view id);

void write_json(JsonWriter& out, const SchemaVersion& version);
void write_json(JsonWriter& out, const SchemaRef& schema);
Result<void> read_json(const JsonValue& json, SchemaVersion& out);
Result<void> read_json(const JsonValue& json, SchemaRef& out);

}  // namespace quorlet
