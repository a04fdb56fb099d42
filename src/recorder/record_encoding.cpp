#include "recorder/record_encoding.hpp"

#include <limits>

namespace quorlet::recorder {
namespace {

// The record in its externally tagged JSON form.
struct TaggedRecord {
    const RecordedRecord* record;
};

void write_json(JsonWriter& out, const TaggedRecord& tagged) {
    out.begin_object();
    out.key(record_variant_name(tagged.record->channel));
    const RecordPayload& payload = tagged.record->payload;
    if (payload.write_json == nullptr) {
        out.refuse("record has no payload");
        out.null();
    } else {
        payload.write_json(out, payload.object);
    }
    out.end_object();
}

// {"Name": and the closing brace around the payload.
std::uint64_t wrapper_length(RecorderChannel channel) { return record_variant_name(channel).size() + 5; }

}  // namespace

Result<std::uint64_t> RecordEncoder::logical_size(const RecordedRecord& record) {
    if (record.payload_canonical_size) {
        const std::uint64_t payload = *record.payload_canonical_size;
        const std::uint64_t wrapper = wrapper_length(record.channel);
        // Saturating: a size this large is refused by every block limit anyway.
        if (payload > std::numeric_limits<std::uint64_t>::max() - wrapper) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        return payload + wrapper;
    }
    return canonical_.measure(TaggedRecord{&record});
}

Result<void> RecordEncoder::append_cbor(std::string& out, const RecordedRecord& record) {
    const std::size_t start = out.size();
    cbor_.restart(out, JsonStyle::cbor);
    cbor_.value(TaggedRecord{&record});
    auto status = cbor_.status();
    cbor_.restart(unused_, JsonStyle::cbor);
    if (!status) {
        out.resize(start);
        return fail("segment codec failed: " + status.error().message);
    }
    return {};
}

Result<std::uint64_t> record_logical_size(const RecordedRecord& record) {
    RecordEncoder encoder;
    return encoder.logical_size(record);
}

Result<std::string> encode_record_cbor(const RecordedRecord& record) {
    RecordEncoder encoder;
    std::string out;
    if (auto encoded = encoder.append_cbor(out, record); !encoded) return std::unexpected(std::move(encoded.error()));
    return out;
}

}  // namespace quorlet::recorder
