/*
 * Encodes a full 32x32 tile as a table of up to 256 colours plus one index byte per pixel, and
 * paints such a record back. The encoder fills the scratch palette and index buffers, then appends
 * a header, a count byte, the colours and the indices, and calls CopyTileToReference. The decoder
 * checks the payload length against the count byte before painting.
 */
#include "codec/palette256_tile_codec.h"

#include <cstring>

#include "codec/palette256_builder.h"

namespace velmor::codec {

TileCodecResult EncodePalette256Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                     std::vector<uint8_t>& records) {
    // The builder reads a whole 32x32 block, so a partial tile is refused before it runs.
    if (!job.IsFull() || !TryBuildPalette256(job.source, job.stride, scratch.palette256.data(),
                                             scratch.paletteIndices.data(), scratch.paletteCount)) {
        return TileCodecResult::Refused();
    }
    const uint32_t n = scratch.paletteCount;
    TileRecordHeader head = job.Head(TileMode::Palette256);
    // With 3 colours: 1 + 12 + 1024 = 1037 bytes.
    head.length = 1 + 4 * n + kTilePixels;
    const auto headBytes = SerializeTileRecordHeader(head);
    records.insert(records.end(), headBytes.begin(), headBytes.end());
    // A full tile has 1 to 256 colours, so n - 1 fits a byte: 256 colours store 255.
    records.push_back(static_cast<uint8_t>(n - 1));
    const size_t colours = records.size();
    records.resize(colours + 4 * n);
    for (uint32_t i = 0; i < n; ++i) {
        StorePixel(records.data() + colours + 4 * i, scratch.palette256[i]);
    }
    records.insert(records.end(), scratch.paletteIndices.begin(), scratch.paletteIndices.end());
    CopyTileToReference(job);
    return TileCodecResult::Written(TileMode::Palette256, false);
}

bool DecodePalette256Tile(HostImageView image, const TileRecordHeader& head,
                          std::span<const uint8_t> data) {
    // The table holds last + 1 colours.
    const uint32_t last = data[0];
    const uint64_t area = uint64_t{head.w} * head.h;
    // Index bytes, 4 * (last + 1) colour bytes and the count byte, e.g. last 2 on 32x32 needs 1024
    // + 13.
    if (data.size() < area + 4 * uint64_t{last} + 5) {
        return false;
    }
    const uint8_t* entries = data.data() + 1;
    const uint8_t* indices = entries + 4 * (size_t{last} + 1);
    for (uint32_t py = 0; py < head.h; ++py) {
        uint8_t* row = image.PixelAt(head.x, head.y + py);
        for (uint32_t px = 0; px < head.w; ++px) {
            uint32_t index = indices[size_t{py} * head.w + px];
            if (index > last) {
                index = 0;
            }
            std::memcpy(row + px * 4, entries + index * 4, 4);
        }
    }
    return true;
}

}  // namespace velmor::codec
