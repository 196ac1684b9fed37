/*
 * Mounts a size-limited tmpfs on a fresh or given folder, detaches it on destruction, and can fill
 * it to its limit.
 */
#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>

#include <fstream>
#include <string>

namespace velmor::test {

// folder_ is declared before path_, so the TempDir exists when path_ copies its path.
TmpfsMount::TmpfsMount(uint64_t bytes) : folder_(std::in_place), path_(folder_->Path()) {
    Mount(bytes);
}

TmpfsMount::TmpfsMount(uint64_t bytes, std::filesystem::path over) : path_(std::move(over)) {
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    Mount(bytes);
}

void TmpfsMount::Mount(uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // No setuid, devices or executables on the mount; mounted_ stays false when mount fails, as it
    // does without root.
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                     options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) {
        // Detached, so a file still open somewhere cannot keep the mount alive.
        umount2(path_.c_str(), MNT_DETACH);
    }
}

void TmpfsMount::Fill() const {
    std::ofstream filler(path_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes 4 KiB blocks until a write fails, which on a full tmpfs ends the loop.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

}  // namespace velmor::test
