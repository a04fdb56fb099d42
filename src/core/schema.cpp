#include "core/schema.hpp"

#include "core/json_writer.hpp"
#include "core/record_reader.hpp"
#include "core/text.hpp"

namespace quorlet {

std::string to_string(const SchemaVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::string to_string(const SchemaRef& schema) { return schema.id + " " + to_string(schema.version); }

Result<void> check_schema_id_not_blank(std::string_view label, std::string_view id) {
    if (is_blank(id)) return fail(std::string(label) + " has an empty schema ID");
    return {};
}

void write_json(JsonWriter& out, const SchemaVersion& version) {
    out.begin_object();
    out.field("major", version.major);
    out.field("minor", version.minor);
    out.field("patch", version.patch);
    out.end_object();
}

void write_json(JsonWriter& out, const SchemaRef& schema) {
    out.begin_object();
    out.field("id", schema.id);
    out.field("version", schema.version);
    out.end_object();
}

Result<void> read_json(const JsonValue& json, SchemaVersion& out) {
    ObjectReader reader(json, "SchemaVersion");
    reader.required("major", out.major);
    reader.required("minor", out.minor);
    reader.required("patch", out.patch);
    return reader.finish();
}

Result<void> read_json(const JsonValue& json, SchemaRef& out) {
    ObjectReader reader(json, "SchemaRef");
    reader.required("id", out.id);
    reader.required("version", out.version);
    return reader.finish();
}

}  // namespace quorlet
