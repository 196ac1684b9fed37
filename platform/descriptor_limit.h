#pragma once

namespace velmor::platform {

// Raises this process's soft limit of open descriptors to its hard limit, so that a
// flood of connections meets the limits of our own making first. Returns the soft
// limit in force afterwards; 0 when it cannot be read.
unsigned long RaiseDescriptorLimitToHard();

}  // namespace velmor::platform
