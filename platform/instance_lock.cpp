/*
 * Takes the per-user instance lock as an flock on an opened file and keeps that descriptor in the
 * InstanceLock, which alone closes it and so releases the lock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velmor::platform {

InstanceLock::Outcome InstanceLock::Take(const std::filesystem::path& file,
                                         std::optional<InstanceLock>& lock) {
    // O_CLOEXEC keeps launched programs from inheriting the descriptor and, with it, the lock.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Outcome::kUnavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        // Only EWOULDBLOCK means another holder; any other flock error counts as unavailable.
        return error == EWOULDBLOCK ? Outcome::kHeldElsewhere : Outcome::kUnavailable;
    }
    lock.emplace(InstanceLock(fd));
    return Outcome::kTaken;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

bool InstanceLock::Record(std::string_view note) const {
    return ftruncate(fd_, 0) == 0 &&
           pwrite(fd_, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace velmor::platform
