#pragma once

#include <cstdint>
#include <optional>

namespace velmor::platform {

// How long this process's threads have together waited for a processor while ready to
// run, in nanoseconds since each started (threads that ended are not counted); nothing
// when the system does not keep the figure. Two readings apart say how short of CPU the
// process was in between.
std::optional<int64_t> ProcessCpuWaitNs();

}  // namespace velmor::platform
