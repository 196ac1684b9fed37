#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace velmor::update {

struct UnpackLimits {
    uint64_t maxEntries = 100000;
    uint64_t maxTotalBytes = uint64_t{2} << 30;
};

// Unpacks the archive read from `fd` (from its start; tar or zip, compressed or not)
// into the existing folder `destination`. Only regular files and folders are taken:
// a link, a device, an absolute path or a ".." component fails the whole unpacking, as
// does an archive over the limits. Files get mode 0755 when the archive marks them
// executable, else 0644; folders 0755. On failure what was unpacked stays in
// `destination` for the caller to remove.
common::Result<void> UnpackPackage(int fd, const std::filesystem::path& destination,
                                   const UnpackLimits& limits = {});

}  // namespace velmor::update
