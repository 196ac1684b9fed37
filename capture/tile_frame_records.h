#pragma once

#include <algorithm>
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
    // The most one tile frame's records (and so its payload) come to. A frame goes out
    // whole before what is queued after it (sound, the cursor, keep-alives, the next
    // frame): at 1 MiB it holds them about 0.1 s on a 100 Mbit/s LAN and 0.4 s on a
    // 20 Mbit/s link, while a noisy full-screen change codes to 4 MB at 1920x1080 and
    // 10 MB at 3840x2160. A change that codes to more goes out over several frames.
    static constexpr size_t kMostBytes = 1024 * 1024;

    // Sizes the wire buffer for a frame of every tile's record of `geometry`.
    void Resize(const CaptureGeometry& geometry);

    // The records appended so far; the coders append to it.
    std::vector<uint8_t>& Buffer() { return records_; }
    const std::vector<uint8_t>& Buffer() const { return records_; }
    void Clear() { records_.clear(); }
    size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }

    // The tile records of the frames assembled from now on stop at `bytes` as well: what
    // the link to the viewers drains in a short time (LinkFrameBytes), so a frame never
    // holds it for long and a new change does not wait long behind one.
    void LimitTilesTo(size_t bytes) { tileLimit_ = bytes; }
    // Where the tile records of the frame being assembled stop at the latest.
    size_t TileLimit() const { return std::min(tileLimit_, kMostBytes); }

    // Whether one more tile's record fits, leaving room for what follows the tile
    // records: hand-off records for the grid's tiles and the watermark.
    bool RoomForTile() const {
        return records_.size() + kLargestTileRecord + tailRoom_ <= kMostBytes &&
               records_.size() + kLargestTileRecord <= tileLimit_;
    }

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
    size_t tailRoom_ = 0;
    size_t tileLimit_ = kMostBytes;
    // A raw tile's record with room to spare for a coding that comes out larger.
    static constexpr size_t kLargestTileRecord = 2 * 32 * 32 * 4 + 64;
};

}  // namespace velmor
