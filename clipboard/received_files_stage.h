#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "clipboard/beneath_files.h"

namespace velmor {

// A private folder inside the receive folder that a transfer is written into before it
// moves into place (a move, not a copy). It is locked while the transfer runs, so a
// sweep by another process leaves it alone; it is removed with everything left in it
// when the object goes.
class ReceivedFilesStage {
  public:
    // Nothing, with errno set, when no stage can be made in `folder` (opened as `root`).
    static std::optional<ReceivedFilesStage> Make(int root, const std::filesystem::path& folder);

    ReceivedFilesStage(ReceivedFilesStage&& other) noexcept
        : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
    ReceivedFilesStage& operator=(ReceivedFilesStage&&) = delete;
    ~ReceivedFilesStage();

    int Fd() const { return fd_.Get(); }

  private:
    ReceivedFilesStage(std::filesystem::path path, FileDescriptor fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    FileDescriptor fd_;
};

// Removes the stages in `folder` that no transfer holds: those a process left when it
// ended in the middle of a transfer. Returns how many went; logs nothing, since it also
// runs at start-up before the log is set up.
int SweepLeftStages(const std::filesystem::path& folder);

}  // namespace velmor
