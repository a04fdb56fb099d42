#include "test_run.hpp"

#include <dirent.h>

namespace quorlet::recorder::testing {

ExecutionRequest test_request(std::initializer_list<RecorderChannel> channels) {
    ExecutionRequest request;
    request.run_id = "run-1";
    request.machine_id = "pico8";
    request.artifact = Bytes(100, 7);
    ObservationRequest& observation = request.observation;
    for (RecorderChannel channel : channels) {
        switch (channel) {
            case RecorderChannel::normalized_events: observation.normalized_events.events = EventClass::all; break;
            case RecorderChannel::native_evidence: observation.native_evidence.enabled = true; break;
            case RecorderChannel::input_value_evidence: observation.input_value_evidence.enabled = true; break;
            case RecorderChannel::frames: observation.frames.capture = FrameCapture::full; break;
            case RecorderChannel::snapshots: observation.snapshots.capture.mode = SnapshotCapture::Mode::final; break;
            case RecorderChannel::capability_outputs:
                observation.capabilities.push_back(CapabilityRequest{"pico8.execution.summary", false, JsonValue()});
                break;
        }
    }
    return request;
}

EvidenceReceipt test_evidence_receipt() {
    EvidenceReceipt receipt;
    receipt.run_id = "run-1";
    receipt.machine_id = "pico8";
    receipt.machine_version = test_machine_version;
    receipt.status = EvidenceStatus::complete;
    return receipt;
}

std::set<std::string> list_directory(const std::string& directory) {
    std::set<std::string> names;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace quorlet::recorder::testing
