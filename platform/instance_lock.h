#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmor::platform {

// An exclusive advisory lock (flock) on a file that lasts as long as the object: the
// way one copy of the application per user knows it is the only one. The kernel drops
// the lock when the process ends, however it ends, so a crash never leaves a stale one.
class InstanceLock {
  public:
    enum class Outcome { kTaken, kHeldElsewhere, kUnavailable };

    // Tries once, without waiting. kHeldElsewhere: another open of the same file holds
    // it. kUnavailable: the file cannot be opened or locked (a symbolic link in its
    // place is refused rather than followed).
    static Outcome Take(const std::filesystem::path& file, std::optional<InstanceLock>& lock);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Replaces the lock file's contents with `note` (for a later launch to read), which
    // the lock holder alone writes. False when the file cannot be written.
    bool Record(std::string_view note) const;

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace velmor::platform
