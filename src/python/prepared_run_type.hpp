// The Python type PreparedBundleRun: an opaque, immutable handle on one frozen run.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quorlet::python {

struct FrozenRun;  // what prepare_run freezes; defined with the run preparation

struct PreparedRunObject {
    PyObject_HEAD
    FrozenRun* run;  // owned; never changed after creation
};

// Creates the type object (a new reference), or nullptr with an exception set.
PyObject* create_prepared_run_type(PyObject* module);

}  // namespace quorlet::python
