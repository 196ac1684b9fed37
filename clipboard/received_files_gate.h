#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "clipboard/disk_space.h"
#include "clipboard/received_files_bounds.h"
#include "clipboard/received_files_plan.h"

namespace velmor {

// Decides whether a peer's files may be written: each transfer, and each session's
// transfers of the last minute together, stay within the limits, and the receiving disk
// keeps its free room. Not thread-safe: the clipboard sync asks it under its own lock,
// so two transfers can never both count on the same free room.
class ReceivedFilesGate {
  public:
    using DiskSpaceSource = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

    // Minutes are read from the process-wide steady clock.
    explicit ReceivedFilesGate(ReceivedFilesLimits limits = {},
                               DiskSpaceSource diskSpace = ReadDiskSpace);

    const ReceivedFilesLimits& Limits() const { return limits_; }

    // Why `plan`, sent by peer `peerId` for `folder`, may not be written; nothing when it
    // may, and then it counts against the peer's minute.
    std::optional<FilesRefusal> Admit(uint64_t peerId, const ReceivedFilesPlan& plan,
                                      const std::filesystem::path& folder);

  private:
    struct Admitted {
        int64_t atMs = 0;
        uint64_t files = 0;
        uint64_t folders = 0;
        uint64_t bytes = 0;
    };

    bool WithinMinute(uint64_t peerId, const ReceivedFilesPlan& plan, int64_t nowMs);
    std::optional<std::string> DiskRefusal(const ReceivedFilesPlan& plan,
                                           const std::filesystem::path& folder) const;

    ReceivedFilesLimits limits_;
    DiskSpaceSource diskSpace_;
    // Each peer's transfers of the last minute, oldest first; peers without one are
    // dropped, so the map holds only peers that sent files within the minute.
    std::map<uint64_t, std::deque<Admitted>> lastMinute_;
};

}  // namespace velmor
