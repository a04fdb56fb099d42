// Everything prepare_run freezes for later executions.
#pragma once

namespace quorlet::python {

struct FrozenRun {};

}  // namespace quorlet::python
