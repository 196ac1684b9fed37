/*
 * Raises the soft open-file limit to the hard limit when it is lower, then returns the soft limit
 * now in force, or 0 when getrlimit fails.
 */
#include <sys/resource.h>

#include "platform/descriptor_limit.h"

namespace velmor::platform {

unsigned long RaiseDescriptorLimitToHard() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, the old soft limit is returned instead.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace velmor::platform
