#include "codec/packed_index_tile.h"

#include <algorithm>

namespace velmor::codec {

TileCodecResult EncodePackedIndexTile(const PackedIndexLayout& layout, const TileCodecJob& job,
                                      std::vector<uint8_t>& records) {
    const TileColourScan* scan = job.colours;
    if (!job.IsFull() || scan == nullptr || scan->count == 0 || scan->count > layout.colourSlots) {
        return TileCodecResult::Refused();
    }
    TileRecordHeader head = job.Head(layout.mode);
    head.length = static_cast<uint32_t>(layout.PayloadBytes());
    const auto headBytes = SerializeTileRecordHeader(head);
    records.insert(records.end(), headBytes.begin(), headBytes.end());

    const size_t start = records.size();
    records.resize(start + head.length, 0);
    uint8_t* payload = records.data() + start;
    for (uint32_t i = 0; i < scan->count; ++i) {
        StorePixel(payload + 4 * i, scan->colours[i]);
    }
    uint8_t* packed = payload + 4 * layout.colourSlots;
    const int perByte = 8 / layout.bitsPerIndex;
    for (int i = 0; i < kTilePixels; ++i) {
        const int shift = (i % perByte) * layout.bitsPerIndex;
        packed[i / perByte] |= static_cast<uint8_t>(scan->indices[i] << shift);
    }
    CopyTileToReference(job);
    return TileCodecResult::Written(layout.mode, false);
}

}  // namespace velmor::codec
