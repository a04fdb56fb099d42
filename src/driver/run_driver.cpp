#include "driver/run_driver.hpp"

#include <memory>
#include <utility>

#include "core/evidence/budgeted_sink.hpp"
#include "recorder/file_sink_downstream.hpp"
#include "recorder/recorder_limits.hpp"

namespace quorlet::driver {
namespace {

constexpr std::string_view kNotReachedFinalization = "execution did not reach recorder finalization";
constexpr std::string_view kReceiptEmissionFailed = "evidence receipt emission failed";
constexpr std::string_view kRecorderNotRequested = "file recorder was not requested";
constexpr std::string_view kRecorderNotFinalized = "recorder was not finalized";
constexpr std::string_view kFinalizationFailed = "recorder finalization failed";

// The sinks of one run; the budgeted sink borrows the other two.
struct RunSinks {
    std::optional<recorder::FileSinkDownstream> file;
    std::unique_ptr<recorder::PythonSinkSet> python;
    std::unique_ptr<BudgetedSink> budgeted;
};

Result<void> set_up_sinks(RunSinks& sinks, const bundle::FrozenRun& frozen,
                          std::vector<recorder::PythonSinkGroup> python_groups,
                          const std::optional<std::string>& output_path) {
    if (output_path) {
        sinks.file.emplace(*output_path, std::string(kBundleMachineVersion), recorder::kOutputRunRecorderLimits);
    }
    auto python = recorder::PythonSinkSet::create(std::move(python_groups), recorder::kPythonBatchMaxItems,
                                                  recorder::kPythonBatchMaxLogicalBytes);
    if (!python) return std::unexpected(std::move(python.error()));
    sinks.python = std::move(*python);
    auto budgeted = BudgetedSink::create(sinks.file ? &*sinks.file : nullptr, sinks.python.get(),
                                         frozen.observation.request, frozen.prepared.run_id, frozen.prepared.machine_id,
                                         std::string(kBundleMachineVersion));
    if (!budgeted) return std::unexpected(std::move(budgeted.error()));
    sinks.budgeted = std::move(*budgeted);
    return {};
}

// At level 1 a cartridge error is how the run ended: the session summarised
// and finished it, so its evidence is receipted and published like any other.
// Level 0 keeps such a run unpublished.
bool crash_is_evidence(const bundle::Pico8Session& session) {
    return session.ended_by_run_error() &&
           session.compatibility_level() != machine::CompatibilityLevel::headless_subset;
}

// The evidence receipt of a finished run; why the recorder cannot be
// finalized when it could not be emitted.
std::optional<std::string_view> emit_receipt(FileRunResult& result, BudgetedSink& budgeted) {
    auto receipt = budgeted.emit_evidence_receipt();
    if (!receipt) {
        result.evidence_fulfillment = budgeted.build_evidence_receipt();
        return kReceiptEmissionFailed;
    }
    result.evidence_fulfillment = std::move(*receipt);
    return std::nullopt;
}

void finalize_recorder(RunReport& report, recorder::FileSinkDownstream& file) {
    auto published = file.sink().finalize();
    if (!published) {
        report.result.recorder_finalization = RecorderFinalizationFailed{published.error().message};
        report.result.publication = NotPublished{std::string(kFinalizationFailed)};
        return;
    }
    report.result.recorder_finalization = RecorderFinalized{std::move(published->recorder_receipt)};
    report.result.publication = Published{};
    report.published_path = file.sink().output_path();
}

}  // namespace

std::string python_sink_identity(std::size_t index) { return "python-sink-" + std::to_string(index); }

Result<OpenedRun> open_run(const bundle::FrozenRun& frozen) {
    auto session = bundle::open_session(frozen.prepared, frozen.request, frozen.request.artifact, frozen.observation);
    if (!session) return std::unexpected(std::move(session.error()));
    return OpenedRun(frozen, std::move(*session));
}

Result<RunReport> drive_run(OpenedRun opened, std::vector<recorder::PythonSinkGroup> python_groups,
                            const std::optional<std::string>& output_path) {
    const bundle::FrozenRun& frozen = *opened.frozen_;
    bundle::Pico8Session& session = opened.session_;
    RunSinks sinks;
    if (auto ready = set_up_sinks(sinks, frozen, std::move(python_groups), output_path); !ready) {
        return std::unexpected(std::move(ready.error()));
    }
    RunReport report;
    FileRunResult& result = report.result;
    // Why the recorder is not finalized, when the run stops short of it.
    std::optional<std::string_view> unfinalized;

    auto executed = session.execute(*sinks.budgeted);
    if (executed) {
        result.machine_execution = MachineCompleted{std::move(*executed)};
        unfinalized = emit_receipt(result, *sinks.budgeted);
    } else if (crash_is_evidence(session)) {
        result.machine_execution = MachineFailed{executed.error().message};
        unfinalized = emit_receipt(result, *sinks.budgeted);
    } else {
        result.evidence_fulfillment = sinks.budgeted->build_evidence_receipt();
        if (result.evidence_fulfillment.failure) {
            result.machine_execution = MachineInterrupted{executed.error().message};
        } else {
            result.machine_execution = MachineFailed{executed.error().message};
        }
        unfinalized = kNotReachedFinalization;
    }
    (void)sinks.python->flush();  // a failure shows in the delivery summary
    if (!sinks.file) {
        result.recorder_finalization = RecorderNotRequested{};
        result.publication = NotPublished{std::string(kRecorderNotRequested)};
    } else if (unfinalized) {  // a staging directory the file sink created stays where it is
        result.recorder_finalization = RecorderNotFinalized{std::string(*unfinalized)};
        result.publication = NotPublished{std::string(kRecorderNotFinalized)};
    } else {
        finalize_recorder(report, *sinks.file);
    }
    result.python_sink_delivery = sinks.python->summary();
    return report;
}

}  // namespace quorlet::driver
