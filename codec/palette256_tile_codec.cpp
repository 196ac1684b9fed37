#include "codec/palette256_tile_codec.h"

#include "codec/palette256_builder.h"

namespace velmor::codec {

TileCodecResult EncodePalette256Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                     std::vector<uint8_t>& records) {
    if (!job.IsFull() || !TryBuildPalette256(job.source, job.stride, scratch.palette256.data(),
                                             scratch.paletteIndices.data(), scratch.paletteCount)) {
        return TileCodecResult::Refused();
    }
    const uint32_t n = scratch.paletteCount;
    TileRecordHeader head = job.Head(TileMode::Palette256);
    head.length = 1 + 4 * n + kTilePixels;
    const auto headBytes = SerializeTileRecordHeader(head);
    records.insert(records.end(), headBytes.begin(), headBytes.end());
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

}  // namespace velmor::codec
