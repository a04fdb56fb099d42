// execute_prepared after its first arguments are converted: opens the session,
// takes the sinks, drives the run and hands the result back as a dict.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "bundle/frozen_run.hpp"

namespace quorlet::python {

// A new dict, or nullptr with the exception set: ValueError when the run
// cannot become a session, TypeError for `sinks`, RuntimeError when the
// recorder cannot be set up or the result cannot be converted; exceptions of
// Python code (iterating `sinks`, json.loads) pass through unchanged.
PyObject* execute_frozen_run(const bundle::FrozenRun& frozen, PyObject* sinks,
                             const std::optional<std::string>& output_path);

}  // namespace quorlet::python
