#include "platform/cpu_wait.h"

#include <filesystem>
#include <fstream>

namespace velmor::platform {

std::optional<int64_t> ProcessCpuWaitNs() {
    std::error_code error;
    std::optional<int64_t> total;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
         !error && task != end; task.increment(error)) {
        // "<time on a processor> <time waiting for one> <times run>", in nanoseconds.
        std::ifstream schedstat(task->path() / "schedstat");
        int64_t running = 0;
        int64_t waiting = 0;
        if (schedstat >> running >> waiting) {
            total = total.value_or(0) + waiting;
        }
    }
    return total;
}

}  // namespace velmor::platform
