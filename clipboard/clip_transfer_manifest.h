#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::cliptransfer {

// Copied files a peer announced by name and size without their contents.
struct PendingManifest {
    // The hash of the clipboard payload that carried the announcement.
    uint64_t hash = 0;
    uint32_t count = 0;
    uint64_t totalBytes = 0;
    // The announcing connection's socket.
    int64_t connection = -1;
};

inline constexpr uint32_t kMaxManifestFiles = 100000;
inline constexpr uint32_t kMaxManifestNameBytes = 4096;

// True when the announcement is well formed; then `count` and `totalBytes` of `out`
// are filled. Sizes whose sum passes 64 bits are not. Bytes after the last entry are
// ignored.
bool ParseManifest(const uint8_t* data, size_t length, PendingManifest& out);

}  // namespace velmor::cliptransfer
