#include "codec/packed_index_tile.h"

#include <algorithm>
#include <cstring>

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

void DecodePackedIndexTile(HostImageView image, const TileRecordHeader& head, const uint8_t* data,
                           const PackedIndexLayout& layout) {
    const uint32_t bits = static_cast<uint32_t>(layout.bitsPerIndex);
    const uint8_t* entries = data;
    const uint8_t* indices = data + layout.colourSlots * 4;
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t py = 0; py < kTileSize; ++py) {
        uint8_t* row = image.PixelAt(head.x, head.y + py);
        for (uint32_t px = 0; px < kTileSize; ++px) {
            const uint32_t n = py * kTileSize + px;
            const uint32_t index = (indices[n / perByte] >> (bits * (n % perByte))) & mask;
            std::memcpy(row + px * 4, entries + index * 4, 4);
        }
    }
}

}  // namespace velmor::codec
