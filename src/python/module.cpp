// The extension module quorlet_pico8: registration and the three entry points.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/frozen_run.hpp"
#include "core/encoding/bytes.hpp"
#include "python/arguments.hpp"
#include "python/bundle_description.hpp"
#include "python/errors.hpp"
#include "python/execute_run.hpp"
#include "python/prepared_run_type.hpp"

namespace quorlet::python {
namespace {

// The PreparedBundleRun type, kept here rather than looked up on the module:
// a module attribute can be replaced from Python, and the type check in
// execute_prepared must not trust whatever object now sits under that name.
PyTypeObject* prepared_type = nullptr;

// Runs `work`, turning a C++ exception escaping it into a Python exception
// (MemoryError for an exhausted allocator) and nullptr.
template <class Work>
PyObject* guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_message(PyExc_RuntimeError, error.what());
        return nullptr;
    }
}

PyObject* bundle_provider(PyObject*, PyObject*) {
    return guarded([]() -> PyObject* {
        const auto text = bundle_description_json();
        if (!text) {
            raise_message(PyExc_RuntimeError, text.error().message);
            return nullptr;
        }
        return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    });
}

constexpr std::array<const char*, 6> prepare_names = {
    "artifact", "run_id", "configuration_json", "input_schedule_json", "execution_controls_json", "observation_json"};
constexpr Signature kPrepareSignature{"prepare_run", prepare_names, 6};

PyObject* prepare_run(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> given{};
    if (!bind_arguments(kPrepareSignature, args, nargs, kwnames, given)) return nullptr;
    std::string_view artifact;
    if (!borrow_bytes("artifact", given[0], artifact)) return nullptr;
    std::array<std::string_view, 5> texts;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!borrow_utf8(prepare_names[i + 1], given[i + 1], texts[i])) return nullptr;
    }
    return guarded([&]() -> PyObject* {
        auto frozen = bundle::prepare_from_json(as_bytes(artifact), texts[0],
                                                bundle::RunTexts{texts[1], texts[2], texts[3], texts[4]});
        if (!frozen) {
            raise_message(PyExc_ValueError, frozen.error().message);
            return nullptr;
        }
        return wrap_frozen_run(prepared_type, *frozen);
    });
}

constexpr std::array<const char*, 3> execute_names = {"prepared", "sinks", "output_path"};
constexpr Signature kExecuteSignature{"execute_prepared", execute_names, 2};

PyObject* execute_prepared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> given{};
    if (!bind_arguments(kExecuteSignature, args, nargs, kwnames, given)) return nullptr;
    if (!PyObject_TypeCheck(given[0], prepared_type)) {
        raise_cast_error("prepared", given[0], "PreparedBundleRun");
        return nullptr;
    }
    std::optional<std::string> path;
    if (given[2] != nullptr && given[2] != Py_None) {
        std::string_view text;
        if (!borrow_utf8("output_path", given[2], text)) return nullptr;
        path.emplace(text);
    }
    return guarded([&]() -> PyObject* { return execute_frozen_run(frozen_run_of(given[0]), given[1], path); });
}

PyMethodDef prepare_def = {"prepare_run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(prepare_run)),
                           METH_FASTCALL | METH_KEYWORDS,
                           "prepare_run(artifact, run_id, configuration_json, input_schedule_json, "
                           "execution_controls_json, observation_json)\n--\n\n"
                           "Freezes one run: the cartridge's bytes and four JSON texts (each may be 'null' for\n"
                           "its default) become an immutable PreparedBundleRun. Raises ValueError with one\n"
                           "message when anything is refused, TypeError for arguments of the wrong type."};
PyMethodDef execute_def = {"execute_prepared",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(execute_prepared)),
                           METH_FASTCALL | METH_KEYWORDS,
                           "execute_prepared(prepared, sinks, output_path=None)\n--\n\n"
                           "Runs a prepared run, hands its evidence to every sink in the list (objects with\n"
                           "emit_batch, record_capability_outputs and record_capability_receipts) and, given\n"
                           "output_path, publishes a run directory there. Returns a dict reporting the machine\n"
                           "run, the evidence, the sinks, the recorder and the publication; raises ValueError\n"
                           "only when the cartridge cannot be loaded."};
PyMethodDef provider_def = {"bundle_provider", bundle_provider, METH_NOARGS,
                            "bundle_provider()\n--\n\n"
                            "The bundle description as JSON text: identity, contract and capabilities."};

// Adds `object` (a new reference, consumed) under `name` and appends the name
// to __all__, creating the list with the first registration.
bool register_name(PyObject* module, const char* name, PyObject* object) {
    if (object == nullptr) return false;
    if (PyModule_AddObject(module, name, object) < 0) {
        Py_DECREF(object);
        return false;
    }
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr || PyModule_AddObject(module, "__all__", Py_NewRef(all)) < 0) {
            Py_XDECREF(all);
            return false;
        }
    }
    PyObject* text = PyUnicode_FromString(name);
    const bool ok = text != nullptr && PyList_Append(all, text) == 0;
    Py_XDECREF(text);
    Py_DECREF(all);
    return ok;
}

bool register_function(PyObject* module, PyMethodDef* def) {
    PyObject* name = PyUnicode_FromString("quorlet_pico8");
    if (name == nullptr) return false;
    PyObject* function = PyCFunction_NewEx(def, module, name);
    Py_DECREF(name);
    return register_name(module, def->ml_name, function);
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "quorlet_pico8", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// The module keeps process-wide state in no Python object, but its type and
// functions belong to the interpreter that first imported it.
int64_t owner_interpreter = -1;
PyObject* owner_module = nullptr;

PyObject* initialise() {
    const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (owner_interpreter >= 0 && owner_interpreter != interpreter) {
        PyErr_SetString(PyExc_ImportError, "quorlet_pico8 cannot be initialised in more than one interpreter");
        return nullptr;
    }
    if (owner_module != nullptr) return Py_NewRef(owner_module);

    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    PyObject* type = create_prepared_run_type(module);
    if (type == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    const bool ok = register_name(module, "PreparedBundleRun", Py_NewRef(type)) &&
                    register_function(module, &prepare_def) && register_function(module, &execute_def) &&
                    register_function(module, &provider_def);
    if (!ok) {
        Py_DECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    prepared_type = reinterpret_cast<PyTypeObject*>(type);  // keeps the reference for the process
    owner_interpreter = interpreter;
    owner_module = Py_NewRef(module);
    return module;
}

}  // namespace
}  // namespace quorlet::python

PyMODINIT_FUNC PyInit_quorlet_pico8() { return quorlet::python::initialise(); }
