// What one execute_prepared call reports: how the machine run ended, what the
// evidence delivery fulfilled, how the Python sinks fared, whether the file
// recorder was finalised and whether a run directory was published. Each
// outcome is written as an object naming its variant in `status`, with the
// variant's payload beside it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "bundle/session.hpp"
#include "core/evidence_receipt.hpp"
#include "core/json_writer.hpp"
#include "recorder/python_sink_set.hpp"
#include "recorder/recorder_receipt.hpp"

namespace quorlet::driver {

// How the emulator run ended.
struct MachineCompleted {
    bundle::ExecutionOutcome outcome;
};
struct MachineFailed {
    std::string message;
};
struct MachineInterrupted {  // by an evidence failure
    std::string message;
};
using MachineExecutionOutcome = std::variant<MachineCompleted, MachineFailed, MachineInterrupted>;

// Whether the file recorder was finalised.
struct RecorderNotRequested {};
struct RecorderFinalized {
    recorder::RecorderReceipt receipt;
};
struct RecorderNotFinalized {
    std::string reason;
};
struct RecorderFinalizationFailed {
    std::string message;
};
using RecorderFinalizationOutcome =
    std::variant<RecorderNotRequested, RecorderFinalized, RecorderNotFinalized, RecorderFinalizationFailed>;

// Whether an output run was published.
struct Published {};
struct NotPublished {
    std::string reason;
};
using PublicationOutcome = std::variant<Published, NotPublished>;

struct FileRunResult {
    MachineExecutionOutcome machine_execution;
    EvidenceReceipt evidence_fulfillment;
    recorder::PythonSinkDeliverySummary python_sink_delivery;
    RecorderFinalizationOutcome recorder_finalization;
    PublicationOutcome publication;
};

// The result as the caller sees it: the five outcomes and `published_run`,
// the output path as given when a run directory was published, else null.
// Written with JsonStyle::canonical, every object lists its keys in byte order.
struct RunReport {
    FileRunResult result;
    std::optional<std::string> published_path;
};

void write_json(JsonWriter& out, const MachineExecutionOutcome& outcome);
void write_json(JsonWriter& out, const RecorderFinalizationOutcome& outcome);
void write_json(JsonWriter& out, const PublicationOutcome& outcome);
void write_json(JsonWriter& out, const RunReport& report);

}  // namespace quorlet::driver
