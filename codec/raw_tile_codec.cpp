/*
 * Writes a tile's BGRA rows verbatim after a record header and paints them back. Raw has no
 * refusal path, so it takes partial tiles at their own w x h.
 */
#include "codec/raw_tile_codec.h"

namespace velmor::codec {

TileCodecResult EncodeRawTile(const TileCodecJob& job, TileCodecScratch& /*scratch*/,
                              std::vector<uint8_t>& records) {
    TileRecordHeader head = job.Head(TileMode::Raw);
    head.length = job.RawBytes();
    const auto headBytes = SerializeTileRecordHeader(head);
    records.insert(records.end(), headBytes.begin(), headBytes.end());
    // Only w * 4 bytes of each row are copied; the stride may be wider.
    const size_t rowBytes = size_t(job.w) * 4;
    for (int row = 0; row < job.h; ++row) {
        const uint8_t* line = job.source + ptrdiff_t(row) * job.stride;
        records.insert(records.end(), line, line + rowBytes);
    }
    CopyTileToReference(job);
    return TileCodecResult::Written(TileMode::Raw, false);
}

bool DecodeRawTile(HostImageView image, const TileRecordHeader& head,
                   std::span<const uint8_t> data) {
    // Widened to 64 bits so w * h * 4 cannot overflow.
    if (data.size() < uint64_t{head.w} * head.h * 4) {
        return false;
    }
    PutTileRows(image, head, data.data());
    return true;
}

}  // namespace velmor::codec
