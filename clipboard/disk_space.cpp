/*
 * Asks statvfs about the folder's file system and turns its block counts into bytes.
 */
#include "clipboard/disk_space.h"

#include <sys/statvfs.h>

namespace velmor {

std::optional<DiskSpace> ReadDiskSpace(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    // Block counts are in f_frsize units; a zero there falls back to f_bsize.
    const uint64_t unit = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    return DiskSpace{uint64_t{disk.f_blocks} * unit, uint64_t{disk.f_bavail} * unit, unit};
}

}  // namespace velmor
