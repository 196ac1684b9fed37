#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>

#include <string>

namespace velmor::test {

TmpfsMount::TmpfsMount(uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = mount("tmpfs", Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                     options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) {
        // Detached, so a file still open somewhere cannot keep the mount alive.
        umount2(Path().c_str(), MNT_DETACH);
    }
}

}  // namespace velmor::test
