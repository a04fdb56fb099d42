#include "recorder/run_manifest.hpp"

namespace quorlet::recorder {

SchemaRef reference_run_schema() { return SchemaRef{"quorlet.reference_run", {1, 1, 0}}; }

std::vector<RecorderChannel> requested_channels(const ObservationRequest& request) {
    std::vector<RecorderChannel> channels;
    if (request.normalized_events.events.selected != EventClass::none) {
        channels.push_back(RecorderChannel::normalized_events);
    }
    if (request.native_evidence.enabled) channels.push_back(RecorderChannel::native_evidence);
    if (request.input_value_evidence.enabled) channels.push_back(RecorderChannel::input_value_evidence);
    if (request.frames.capture != FrameCapture::none) channels.push_back(RecorderChannel::frames);
    if (request.snapshots.capture.mode != SnapshotCapture::Mode::none) channels.push_back(RecorderChannel::snapshots);
    if (!request.capabilities.empty()) channels.push_back(RecorderChannel::capability_outputs);
    return channels;
}

ReferenceRunManifest build_run_manifest(const ExecutionRequest& request, std::string_view machine_version,
                                        const RecorderLimits& limits) {
    ReferenceRunManifest manifest;
    manifest.run_id = request.run_id;
    manifest.machine_id = request.machine_id;
    manifest.machine_version = std::string(machine_version);
    manifest.request = request.observation;
    manifest.prepared_observation_id = request.prepared_observation_id;
    manifest.prepared_run_identity = request.prepared_run_identity;
    manifest.requested_channels = requested_channels(request.observation);
    manifest.limits = limits;
    return manifest;
}

Result<void> validate_run_manifest(const ReferenceRunManifest& manifest) {
    if (manifest.schema != reference_run_schema()) {
        return fail("unsupported reference-run schema " + to_string(manifest.schema));
    }
    if (auto checked = check_observation_request(manifest.request); !checked) return checked;
    if (manifest.prepared_run_identity) {
        if (auto verified = verify_run_identity(*manifest.prepared_run_identity); !verified) return verified;
        if (manifest.prepared_run_identity->machine_identity.machine_id != manifest.machine_id) {
            return fail("prepared run identity machine ID does not match the manifest");
        }
    }
    return validate_recorder_limits(manifest.limits);
}

}  // namespace quorlet::recorder
