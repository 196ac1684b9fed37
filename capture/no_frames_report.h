#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor {

// What the host says when a stream brought no frame in its first `windowNs`, naming
// the cause it can know: a display it cannot read (the stream did not start, or
// stopped), or a process that spent the time waiting for a processor.
struct NoFramesReport {
    std::string logLine;
    std::string activityLine;
};

// `cpuWaitNs`: how long the process's threads waited for a processor in the window
// (nothing when unknown). A wait of a quarter of the window or more is short of CPU.
// `unreadableBecause`: why the display cannot be read, when the screen source said
// (a screen of a depth it cannot read); empty when it did not.
NoFramesReport ReportNoFrames(bool displayReadable, std::optional<int64_t> cpuWaitNs,
                              int64_t windowNs, const std::string& unreadableBecause = {});

}  // namespace velmor
