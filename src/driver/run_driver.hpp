// Drives one opened session from start to finish: wires its evidence through
// the emission budgets into the Python sinks and, when an output path is
// given, the file recorder; runs it; emits the evidence receipt; finalises and
// publishes the run directory; and reports every outcome separately. Failures
// of the run itself are reported, not returned.
//
//   auto session = bundle::open_session(frozen.prepared, frozen.request, artifact, frozen.observation);
//   Result<RunReport> report = drive_run(*session, frozen, std::move(python_groups), output_path);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/frozen_run.hpp"
#include "bundle/session.hpp"
#include "core/error.hpp"
#include "driver/run_result.hpp"
#include "recorder/python_sink_set.hpp"

namespace quorlet::driver {

// The machine version the evidence receipt and the run manifest carry.
inline constexpr std::string_view bundle_machine_version = "pico8-python-bundle";

// The identity of the sink at `index` in the caller's list.
std::string python_sink_identity(std::size_t index);

// Runs `session`, which must have been opened for `frozen` and not run yet.
// An error only when the sinks cannot be set up; everything that happens
// during the run is in the report.
Result<RunReport> drive_run(bundle::Pico8Session& session, const bundle::FrozenRun& frozen,
                            std::vector<recorder::PythonSinkGroup> python_groups,
                            const std::optional<std::string>& output_path);

}  // namespace quorlet::driver
