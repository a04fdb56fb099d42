#include "core/content_digest.hpp"

#include "core/json_writer.hpp"
#include "core/record_reader.hpp"

namespace quorlet {

std::string to_string(const ContentDigest& digest) {
    return std::string(digest_algorithm_names[static_cast<std::size_t>(digest.algorithm)]) + ":" + to_hex(digest.value);
}

void write_json(JsonWriter& out, DigestAlgorithm algorithm) {
    out.string(enum_name(algorithm, digest_algorithm_names));
}

void write_json(JsonWriter& out, const ContentDigest& digest) {
    out.begin_object();
    out.field("algorithm", digest.algorithm);
    out.field("value", digest.value);
    out.end_object();
}

Result<void> read_json(const JsonValue& json, DigestAlgorithm& out) {
    return read_enum(json, out, digest_algorithm_names);
}

Result<void> read_json(const JsonValue& json, ContentDigest& out) {
    ObjectReader reader(json, "ContentDigest");
    reader.required("algorithm", out.algorithm);
    reader.required("value", out.value);
    return reader.finish();
}

}  // namespace quorlet
