#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace velmor {

// An open file descriptor, closed when the object goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    // Hands the descriptor over to the caller.
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Opens `name` (one or more components) below `dirFd` without leaving it and without
// following any link; -1 with errno set when it cannot.
int OpenBeneath(int dirFd, const std::string& name, uint64_t flags, uint64_t mode);

// Opens the folder `parts` names below `root`, making each missing folder (0700) on the
// way; never through a link. -1 with errno set when it cannot.
int MakeFoldersBeneath(int root, std::span<const std::string> parts);

// Writes all of `bytes`; false with errno set when the file took less.
bool WriteAll(int fd, std::span<const uint8_t> bytes);

}  // namespace velmor
