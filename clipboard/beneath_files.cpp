/*
 * Opens and makes paths confined below a directory descriptor, using openat2 with RESOLVE_BENEATH
 * and RESOLVE_NO_SYMLINKS so that neither ".." nor a link can lead outside it. MakeFoldersBeneath
 * walks one component at a time, making each folder and then reopening it through OpenBeneath.
 * FileDescriptor closes each intermediate descriptor. WriteAll loops over short writes.
 */
#include "clipboard/beneath_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velmor {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int OpenBeneath(int dirFd, const std::string& name, uint64_t flags, uint64_t mode) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        // openat2 with RESOLVE_ flags can fail with EAGAIN when a rename or mount races the
        // lookup, so the call is repeated.
        fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof(how));
    } while (fd < 0 && errno == EAGAIN);
    return static_cast<int>(fd);
}

int MakeFoldersBeneath(int root, std::span<const std::string> parts) {
    // The copy from dup lets the loop replace and close `dir` while leaving the caller's root
    // open.
    FileDescriptor dir(dup(root));
    for (const std::string& part : parts) {
        // A failed mkdirat is only recorded, since EEXIST is normal; the open that follows decides
        // whether the folder is usable.
        const int made = mkdirat(dir.Get(), part.c_str(), 0700) == 0 ? 0 : errno;
        FileDescriptor next(OpenBeneath(dir.Get(), part, O_DIRECTORY | O_PATH, 0));
        if (next.Get() < 0) {
            // Why the folder could not be made says more than its absence.
            if (made != 0 && made != EEXIST) {
                errno = made;
            }
            return -1;
        }
        dir = std::move(next);
    }
    return dir.Release();
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes no bytes is reported as ENOSPC, so the caller still gets an errno.
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace velmor
