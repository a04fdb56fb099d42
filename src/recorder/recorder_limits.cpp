#include "recorder/recorder_limits.hpp"

namespace quorlet::recorder {

Result<void> validate_recorder_limits(const RecorderLimits& limits) {
    if (limits.max_block_logical_bytes == 0) return fail("recorder block byte limit must be non-zero");
    if (limits.max_segment_records == 0) return fail("recorder segment record limit must be non-zero");
    if (limits.max_segment_logical_bytes == 0) return fail("recorder segment byte limit must be non-zero");
    if (limits.max_buffered_bytes_per_channel == 0) return fail("recorder channel buffer limit must be non-zero");
    if (limits.max_segment_logical_bytes < limits.max_block_logical_bytes) {
        return fail("recorder block limit cannot exceed the segment byte limit");
    }
    if (limits.max_buffered_bytes_per_channel < limits.max_block_logical_bytes) {
        return fail("recorder block limit cannot exceed the channel buffer limit");
    }
    if (limits.max_segment_logical_bytes < limits.max_buffered_bytes_per_channel) {
        return fail("recorder channel buffer limit cannot exceed the segment byte limit");
    }
    return {};
}

}  // namespace quorlet::recorder
