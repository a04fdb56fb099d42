#include "python/json_loads.hpp"

namespace quorlet::python {

PyObject* json_loads(PyObject* text) {
    PyObject* json = PyImport_ImportModule("json");
    if (json == nullptr) return nullptr;
    PyObject* loads = PyObject_GetAttrString(json, "loads");
    Py_DECREF(json);
    if (loads == nullptr) return nullptr;
    PyObject* value = PyObject_CallOneArg(loads, text);
    Py_DECREF(loads);
    return value;
}

}  // namespace quorlet::python
