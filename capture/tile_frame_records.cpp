/*
 * Sizes the wire buffer for the geometry's worst case and turns the assembled records into the
 * wire payload, using LZ4 only when it comes out smaller. It also checks that the record headers
 * chain exactly to the buffer's end. Without a Resize, payloadBound_ stays 0 and Compress sends
 * the records raw.
 */
#include "capture/tile_frame_records.h"

#include <lz4.h>

#include <algorithm>

#include "protocol/tile_frame_format.h"

namespace velmor {

void TileFrameRecords::Resize(const CaptureGeometry& geometry) {
    // The bound covers every pixel plus one header per tile, as LZ4 needs for input that does not
    // shrink. A negative result is taken as 0, which also makes Compress send raw.
    const int bound = LZ4_compressBound(
        static_cast<int>(geometry.frameBytes + kTileRecordHeaderSize * geometry.Tiles()));
    payloadBound_ = static_cast<size_t>(std::max(bound, 0));
    // A hand-off record is a header and an eight-byte generation; a tile may be lent and
    // have its hand-off announced again in one frame.
    tailRoom_ = 2 * (kTileRecordHeaderSize + 8) * geometry.Tiles() + 4096;
    wire_.assign(payloadBound_, 0);
}

std::span<const uint8_t> TileFrameRecords::Compress() {
    const size_t raw = records_.size();
    if (raw == 0) {
        return {};
    }
    if (wire_.size() < payloadBound_) {
        wire_.resize(payloadBound_);
    }
    const int compressed =
        payloadBound_ == 0
            ? 0
            : LZ4_compress_fast(reinterpret_cast<const char*>(records_.data()),
                                reinterpret_cast<char*>(wire_.data()), static_cast<int>(raw),
                                static_cast<int>(payloadBound_), 1);
    // LZ4 returns 0 on failure, and a result no smaller than the input is no gain. In either case
    // the raw records are copied into wire_ instead.
    if (compressed > 0 && static_cast<size_t>(compressed) < raw) {
        return std::span<const uint8_t>(wire_).first(static_cast<size_t>(compressed));
    }
    if (wire_.size() < raw) {
        wire_.resize(raw);
    }
    std::copy(records_.begin(), records_.end(), wire_.begin());
    return std::span<const uint8_t>(wire_).first(raw);
}

TileFrameRecords::Walk TileFrameRecords::WalkRecords() const {
    const std::span<const uint8_t> payload(records_);
    Walk walk;
    size_t offset = 0;
    // Each step needs a whole header; a shorter tail ends the walk, and `whole` is then false.
    while (payload.size() - offset >= kTileRecordHeaderSize) {
        const TileRecordHeader head =
            ParseTileRecordHeader(payload.subspan(offset).first<kTileRecordHeaderSize>());
        const size_t remaining = payload.size() - offset - kTileRecordHeaderSize;
        // A length that runs past the end stops the walk and reports the claim and what remained,
        // e.g. a claim of 900 bytes with 600 left.
        if (head.length > remaining) {
            walk.overrun = true;
            walk.overrunMode = static_cast<uint8_t>(head.mode);
            walk.claimed = head.length;
            walk.remaining = remaining;
            return walk;
        }
        offset += kTileRecordHeaderSize + head.length;
        ++walk.records;
    }
    walk.whole = offset == payload.size();
    return walk;
}

}  // namespace velmor
