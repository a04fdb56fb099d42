#include "bundle/prepare.hpp"

#include <string>
#include <variant>

#include "bundle/configuration_reader.hpp"
#include "bundle/contract.hpp"
#include "core/records/artifact_identity.hpp"
#include "machine/cartridge/cartridge.hpp"

namespace quorlet::bundle {
namespace {

// Without a frame limit the schedule is accepted here; execution refuses such
// a run on its own.
Result<void> check_frames_within_limit(const PreparedRun& run) {
    const auto& limit = run.execution_controls.frame_limit;
    if (!limit) return {};
    for (const ScheduledInput& entry : run.resolved_input_schedule.entries) {
        const auto* frame = std::get_if<FrameCoordinate>(&entry.coordinate);
        if (frame == nullptr) return fail("PICO-8 input " + entry.input_id + " must use a frame coordinate");
        if (frame->frame >= *limit) {
            return fail("PICO-8 input " + entry.input_id + " targets frame " + std::to_string(frame->frame) +
                        ", outside frame limit " + std::to_string(*limit));
        }
    }
    return {};
}

}  // namespace

Result<PreparedRun> prepare(const ExecutionRequest& request, ByteView artifact) {
    const Result<MachineContract>& built = contract();
    if (!built) return std::unexpected(built.error());
    const MachineContract& pico8 = *built;

    if (auto checked = check_execution_request(request); !checked) return std::unexpected(checked.error());
    if (request.machine_id != pico8.machine_id) {
        return fail("execution request targets " + request.machine_id + "; bundle provides " + pico8.machine_id);
    }
    if (auto checked = check_artifact(pico8.artifact, artifact); !checked) return std::unexpected(checked.error());
    const auto options = decode_options(raw_compatibility_level(request.configuration.value));
    if (auto decoded = machine::decode_cartridge(artifact, options); !decoded) {
        return fail("invalid PICO-8 cartridge: " + decoded.error().message());
    }

    const MachineIdentity identity = machine_identity(pico8);
    const RunPreparationRequest preparation{request.run_id, artifact, request.configuration, request.input_schedule,
                                            request.execution_controls};
    const ConfigurationSchema& declaration = configuration_schema_for(pico8, request.configuration.schema);
    auto run = prepare_run(run_contract(pico8, identity, declaration), preparation);
    if (!run) return std::unexpected(std::move(run.error()));
    if (auto checked = check_frames_within_limit(*run); !checked) return std::unexpected(checked.error());
    return run;
}

}  // namespace quorlet::bundle
