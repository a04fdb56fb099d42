// Raising Python exceptions with the system's own message texts.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

namespace quorlet::python {

// Raises `type` with `message`, kept whole: a message may quote text that holds
// a NUL character, and bytes that are not UTF-8 are shown as replacement characters.
void raise_message(PyObject* type, std::string_view message);

}  // namespace quorlet::python
