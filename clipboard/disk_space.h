#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmor {

// The size and free room of the disk that holds a folder.
struct DiskSpace {
    uint64_t totalBytes = 0;
    // Free for an ordinary user, not counting what the file system keeps for root.
    uint64_t availableBytes = 0;
    uint64_t blockSize = 4096;
};

// Nothing when the folder's disk cannot be asked.
std::optional<DiskSpace> ReadDiskSpace(const std::filesystem::path& folder);

}  // namespace velmor
