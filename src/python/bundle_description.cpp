#include "python/bundle_description.hpp"

#include "core/json_writer.hpp"
#include "core/schema.hpp"

namespace quorlet::python {

Result<std::string> bundle_description_json() {
    std::string text;
    // The canonical style writes compactly and sorts each object's keys by their bytes.
    JsonWriter out(text, JsonStyle::canonical);
    out.begin_object();
    out.field("bundle_version", "0.3.0");
    out.field("distribution", "quorlet-pico8");
    out.field("execute_function", "execute_prepared");
    out.field("machine_id", "pico8");
    out.field("module", "quorlet_pico8");
    out.field("prepare_function", "prepare_run");
    out.field("protocol", "quorlet.python_bundle");
    out.field("protocol_version", SchemaVersion{2, 0, 0});
    out.end_object();
    if (auto written = out.status(); !written) return std::unexpected(written.error());
    return text;
}

}  // namespace quorlet::python
