// The host's json.loads, the one way JSON text becomes Python objects here.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quorlet::python {

// Imports json and calls its current `loads` with `text` (a str or bytes):
// a new reference, or nullptr with the exception set. The module attribute is
// looked up on every call, so a host that replaces json.loads is honoured.
PyObject* json_loads(PyObject* text);

}  // namespace quorlet::python
