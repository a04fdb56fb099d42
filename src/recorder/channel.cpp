#include "recorder/channel.hpp"

#include "core/json_writer.hpp"
#include "core/record_reader.hpp"

namespace quorlet::recorder {

std::optional<RecorderChannel> channel_for_emission_kind(std::uint8_t kind_code) {
    switch (kind_code) {
        case 1: return RecorderChannel::normalized_events;
        case 2: return RecorderChannel::native_evidence;
        case 3: return RecorderChannel::input_value_evidence;
        case 4: return RecorderChannel::frames;
        case 5: return RecorderChannel::snapshots;
        default: return std::nullopt;
    }
}

void write_json(JsonWriter& out, RecorderChannel channel) { out.string(channel_name(channel)); }

Result<void> read_json(const JsonValue& json, RecorderChannel& out) {
    return read_enum(json, out, recorder_channel_names);
}

}  // namespace quorlet::recorder
