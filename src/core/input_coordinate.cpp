#include "core/input_coordinate.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace quorlet {
namespace {

// Lets a reader bind a member without copying it.
struct JsonMemberRef {
    const JsonValue* value = nullptr;
};

Result<void> read_json(const JsonValue& json, JsonMemberRef& out) {
    out.value = &json;
    return {};
}

// Indexes of the coordinate variants, named as in JSON.
enum class CoordinateKind : std::uint8_t { frame, step, cycle, tick, bundle_defined };

Result<void> read_json(const JsonValue& json, CoordinateKind& out) {
    return read_enum(json, out, input_coordinate_kind_names);
}

template <class Coordinate>
Result<void> read_content(const JsonValue& content, InputCoordinate& out) {
    Coordinate coordinate{};
    if (auto read = read_value(content, coordinate); !read) return read;
    out = std::move(coordinate);
    return {};
}

// Text as a debug string literal: quoted, with quotation marks, backslashes and
// control characters escaped.
void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
                    out.append(escape);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

void write_json(JsonWriter& out, const InputCoordinate& coordinate) {
    out.begin_object();
    out.field("kind", input_coordinate_kind_names[coordinate.index()]);
    out.key("value");
    std::visit([&](const auto& content) { out.value(content); }, coordinate);
    out.end_object();
}

Result<void> read_json(const JsonValue& json, InputCoordinate& out) {
    CoordinateKind kind = CoordinateKind::frame;
    JsonMemberRef content;
    ObjectReader reader(json, "InputCoordinate");
    reader.required("kind", kind).required("value", content).skip_unknown();
    if (auto read = reader.finish(); !read) return read;
    switch (kind) {
        case CoordinateKind::frame: return read_content<FrameCoordinate>(*content.value, out);
        case CoordinateKind::step: return read_content<StepCoordinate>(*content.value, out);
        case CoordinateKind::cycle: return read_content<CycleCoordinate>(*content.value, out);
        case CoordinateKind::tick: return read_content<TickCoordinate>(*content.value, out);
        case CoordinateKind::bundle_defined: return read_content<BundleDefinedCoordinate>(*content.value, out);
    }
    return {};
}

std::string_view boundary_display_name(CoordinateBoundary boundary) {
    static constexpr std::array<std::string_view, 5> names = {"FrameStart", "Step", "Cycle", "Tick", "BundleDefined"};
    return names[static_cast<std::size_t>(boundary)];
}

void write_json(JsonWriter& out, CoordinateBoundary boundary) {
    out.string(enum_name(boundary, coordinate_boundary_names));
}

Result<void> read_json(const JsonValue& json, CoordinateBoundary& out) {
    return read_enum(json, out, coordinate_boundary_names);
}

std::optional<SchemaRef> fixed_coordinate_schema(CoordinateBoundary boundary) {
    switch (boundary) {
        case CoordinateBoundary::frame_start: return SchemaRef{"quorlet.coordinate.frame", {1, 0, 0}};
        case CoordinateBoundary::step: return SchemaRef{"quorlet.coordinate.step", {1, 0, 0}};
        case CoordinateBoundary::cycle: return SchemaRef{"quorlet.coordinate.cycle", {1, 0, 0}};
        case CoordinateBoundary::tick: return SchemaRef{"quorlet.coordinate.tick", {1, 0, 0}};
        case CoordinateBoundary::bundle_defined: return std::nullopt;
    }
    return std::nullopt;
}

CoordinatePolicy fixed_coordinate_policy(CoordinateBoundary boundary) {
    return CoordinatePolicy{fixed_coordinate_schema(boundary).value_or(SchemaRef{}), boundary};
}

Result<void> check_coordinate_policy(const CoordinatePolicy& policy) {
    if (auto checked = check_schema_id_not_blank("coordinate policy", policy.schema.id); !checked) return checked;
    const std::optional<SchemaRef> required = fixed_coordinate_schema(policy.boundary);
    if (required && policy.schema != *required) {
        return fail("coordinate policy schema " + schema_debug_string(policy.schema) + " does not match " +
                    std::string(boundary_display_name(policy.boundary)) + " boundary; expected " +
                    schema_debug_string(*required));
    }
    return {};
}

Result<void> check_coordinate_against_policy(const InputCoordinate& coordinate, const CoordinatePolicy& policy) {
    if (auto checked = check_coordinate_policy(policy); !checked) return checked;
    // Boundaries and coordinate variants share their order.
    bool matches = coordinate.index() == static_cast<std::size_t>(policy.boundary);
    if (const auto* bundle_defined = std::get_if<BundleDefinedCoordinate>(&coordinate)) {
        matches = matches && bundle_defined->schema == policy.schema;
    }
    if (!matches) {
        return fail("input coordinate does not match " + std::string(boundary_display_name(policy.boundary)) +
                    " policy " + policy.schema.id);
    }
    return {};
}

std::string schema_debug_string(const SchemaRef& schema) {
    std::string text = "SchemaRef { id: ";
    append_debug_quoted(text, schema.id);
    text += ", version: SchemaVersion { major: " + std::to_string(schema.version.major) +
            ", minor: " + std::to_string(schema.version.minor) + ", patch: " + std::to_string(schema.version.patch) +
            " } }";
    return text;
}

}  // namespace quorlet
