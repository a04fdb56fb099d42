#include "python/bundle_description.hpp"

namespace quorlet::python {

std::string bundle_description_json() {
    return R"({"bundle_version":"0.3.0","distribution":"quorlet-pico8",)"
           R"("execute_function":"execute_prepared","machine_id":"pico8",)"
           R"("module":"quorlet_pico8","prepare_function":"prepare_run",)"
           R"("protocol":"quorlet.python_bundle","protocol_version":{"major":2,"minor":0,"patch":0}})";
}

}  // namespace quorlet::python
