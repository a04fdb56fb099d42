// The sink objects of one group as the Python sink set calls them: each call's
// JSON array text is decoded once with the host's json.loads and the one
// decoded list goes to every sink, in order, through the named method.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <vector>

#include "recorder/sink_delivery.hpp"

namespace quorlet::python {

class PythonGroupDelivery final : public recorder::SinkGroupDelivery {
public:
    // Takes a strong reference to each sink. Must be destroyed with the
    // interpreter lock held.
    explicit PythonGroupDelivery(const std::vector<PyObject*>& sinks);
    ~PythonGroupDelivery() override;

    PythonGroupDelivery(const PythonGroupDelivery&) = delete;
    PythonGroupDelivery& operator=(const PythonGroupDelivery&) = delete;

    std::optional<recorder::SinkCallFailure> deliver(recorder::SinkCallback callback, std::string_view json_array,
                                                     std::uint64_t item_count) override;

private:
    std::optional<recorder::SinkCallFailure> deliver_locked(recorder::SinkCallback callback,
                                                            std::string_view json_array);
    PyObject* method_name(recorder::SinkCallback callback);

    std::vector<PyObject*> sinks_;
    std::array<PyObject*, 3> method_names_{};  // interned on first use
};

// The pending Python exception as a failure record's two texts, clearing it.
recorder::SinkCallFailure take_python_exception(std::optional<std::uint64_t> sink_position);

}  // namespace quorlet::python
