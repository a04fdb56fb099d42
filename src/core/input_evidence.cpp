#include "core/input_evidence.hpp"

namespace quorlet {
namespace {

enum class InputSourceKind : std::uint8_t { scheduled, live };

Result<void> read_json(const JsonValue& json, InputSourceKind& out) {
    return read_enum(json, out, input_source_kind_names);
}

// The source is tagged inside its own object: the tag is read first, then the
// object again with the tag and that variant's field.
template <class Source, class Field>
Result<void> read_source(const JsonValue& json, std::string_view field_name, Field Source::*field,
                         InputSource& out) {
    InputSourceKind kind{};
    Source source{};
    ObjectReader reader(json, "InputSource");
    reader.required("kind", kind).required(field_name, source.*field);
    if (auto read = reader.finish(); !read) return read;
    out = source;
    return {};
}

}  // namespace

void write_json(JsonWriter& out, const InputSource& source) {
    out.begin_object();
    out.field("kind", input_source_kind_names[source.index()]);
    if (const auto* scheduled = std::get_if<ScheduledInputSource>(&source)) {
        out.field("ordinal", scheduled->ordinal);
    } else {
        out.field("instance_id", std::get<LiveInputSource>(source).instance_id);
    }
    out.end_object();
}

Result<void> read_json(const JsonValue& json, InputSource& out) {
    if (json.as_object() == nullptr) return invalid_type(json, "internally tagged enum InputSource");
    const JsonValue* tag = json.find("kind");
    if (tag == nullptr) return fail_at(json, "missing field `kind`");
    InputSourceKind kind{};
    if (auto read = read_json(*tag, kind); !read) return read;
    if (kind == InputSourceKind::scheduled) {
        return read_source(json, "ordinal", &ScheduledInputSource::ordinal, out);
    }
    return read_source(json, "instance_id", &LiveInputSource::instance_id, out);
}

Result<void> check_input_value_evidence(const InputValueEvidence& evidence) {
    if (auto checked = check_input_payload(evidence.payload); !checked) return checked;
    if (evidence.payload.schema != evidence.input_schema) {
        return fail("input-value payload schema does not match input schema");
    }
    return {};
}

}  // namespace quorlet
