#include "recorder/run_start_record.hpp"

namespace quorlet::recorder {

RunStartRecord run_start_record(const ExecutionRequest& request) {
    return RunStartRecord{request.schema_version,
                          request.run_id,
                          request.machine_id,
                          request.artifact.size(),
                          request.prepared_observation_id,
                          request.prepared_run_identity,
                          request.configuration,
                          request.input_schedule,
                          request.observation,
                          request.execution_controls};
}

}  // namespace quorlet::recorder
