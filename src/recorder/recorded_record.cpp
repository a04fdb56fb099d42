#include "recorder/recorded_record.hpp"

namespace quorlet::recorder {

CapabilityOutput capability_output_of(const TypedStructuredValue& output) {
    return CapabilityOutput{output.schema.id, output.schema, output.value};
}

Result<void> check_capability_output(const CapabilityOutput& output) {
    if (output.output_schema.id == output.capability_id) return {};
    return fail("capability output schema " + output.output_schema.id + " does not match canonical capability ID " +
                output.capability_id);
}

}  // namespace quorlet::recorder
