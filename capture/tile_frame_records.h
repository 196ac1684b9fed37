#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/capture_geometry.h"

namespace velmor {

// The records of the tile frame being assembled and the wire buffer its compressed
// payload goes to, sized for the worst picture of the current geometry.
//
// Thread and lock: the encode thread, under the session's slotMutex_; a resize sizes it
// under the same lock.
class TileFrameRecords {
  public:
    // Sizes the wire buffer for a frame of every tile's record of `geometry`.
    void Resize(const CaptureGeometry& geometry);

    // The records appended so far; the coders append to it.
    std::vector<uint8_t>& Buffer() { return records_; }
    const std::vector<uint8_t>& Buffer() const { return records_; }
    void Clear() { records_.clear(); }
    size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }

    // The records as they go on the wire: LZ4 when that is smaller, else as they are.
    std::span<const uint8_t> Compress();

    // What walking the records from the start found.
    struct Walk {
        int32_t records = 0;  // whole records walked
        // The buffer ends exactly after the last whole record.
        bool whole = false;
        // A record whose length runs past the end: its header's claim and what remained.
        bool overrun = false;
        uint8_t overrunMode = 0;
        uint32_t claimed = 0;
        size_t remaining = 0;
    };
    Walk WalkRecords() const;

  private:
    std::vector<uint8_t> records_;
    std::vector<uint8_t> wire_;
    size_t payloadBound_ = 0;
};

}  // namespace velmor
