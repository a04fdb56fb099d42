#include "driver/run_result.hpp"

#include <string_view>

namespace quorlet::driver {
namespace {

// {"status": status} with an optional payload member beside it.
template <class Payload>
void write_outcome(JsonWriter& out, std::string_view status, std::string_view member, const Payload& payload) {
    out.begin_object();
    out.field("status", status);
    out.field(member, payload);
    out.end_object();
}

void write_status_only(JsonWriter& out, std::string_view status) {
    out.begin_object();
    out.field("status", status);
    out.end_object();
}

// A payload that is one text member: {"message": text} or {"reason": text}.
struct TextPayload {
    std::string_view name;
    std::string_view text;
};

void write_json(JsonWriter& out, const TextPayload& payload) {
    out.begin_object();
    out.field(payload.name, payload.text);
    out.end_object();
}

}  // namespace

void write_json(JsonWriter& out, const MachineExecutionOutcome& outcome) {
    if (const auto* completed = std::get_if<MachineCompleted>(&outcome)) {
        write_outcome(out, "completed", "result", completed->outcome);
    } else if (const auto* failed = std::get_if<MachineFailed>(&outcome)) {
        write_outcome(out, "failed", "result", TextPayload{"message", failed->message});
    } else {
        write_outcome(out, "interrupted_by_evidence_failure", "result",
                      TextPayload{"message", std::get<MachineInterrupted>(outcome).message});
    }
}

void write_json(JsonWriter& out, const RecorderFinalizationOutcome& outcome) {
    if (std::holds_alternative<RecorderNotRequested>(outcome)) {
        write_status_only(out, "not_requested");
    } else if (const auto* finalized = std::get_if<RecorderFinalized>(&outcome)) {
        write_outcome(out, "finalized", "result", finalized->receipt);
    } else if (const auto* not_finalized = std::get_if<RecorderNotFinalized>(&outcome)) {
        write_outcome(out, "not_finalized", "result", TextPayload{"reason", not_finalized->reason});
    } else {
        write_outcome(out, "failed", "result",
                      TextPayload{"message", std::get<RecorderFinalizationFailed>(outcome).message});
    }
}

void write_json(JsonWriter& out, const PublicationOutcome& outcome) {
    if (std::holds_alternative<Published>(outcome)) {
        write_status_only(out, "published");
    } else {
        write_outcome(out, "not_published", "details", TextPayload{"reason", std::get<NotPublished>(outcome).reason});
    }
}

namespace {

struct PublishedRunMember {
    std::string_view path;
};

void write_json(JsonWriter& out, const PublishedRunMember& run) {
    out.begin_object();
    out.field("path", run.path);
    out.field("published", true);
    out.end_object();
}

}  // namespace

void write_json(JsonWriter& out, const RunReport& report) {
    const FileRunResult& result = report.result;
    out.begin_object();
    out.field("machine_execution", result.machine_execution);
    out.field("evidence_fulfillment", result.evidence_fulfillment);
    out.field("python_sink_delivery", result.python_sink_delivery);
    out.field("recorder_finalization", result.recorder_finalization);
    out.field("publication", result.publication);
    if (report.published_path) {
        out.field("published_run", PublishedRunMember{*report.published_path});
    } else {
        out.key("published_run");
        out.null();
    }
    out.end_object();
}

}  // namespace quorlet::driver
