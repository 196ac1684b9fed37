#pragma once

// The shape every per-tile codec shares. A codec takes one changed tile of the captured
// picture, appends its tile record to the frame's record buffer and brings the host's
// copy of the viewer's picture (the reference) up to what the viewer will show once it
// has applied that record. Adding a tile mode means adding one codec file of this shape
// and one rung of the tile-mode ladder.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "protocol/tile_frame_format.h"

namespace velmor::codec {

inline constexpr int kTilePixels = kTileSize * kTileSize;

// The colours of a full tile in order of first appearance (alpha forced to 255) and the
// index of every pixel, row by row. `count` is 17 when the tile has more than 16 colours;
// the indices are then incomplete.
struct TileColourScan {
    static constexpr uint32_t kMaxColours = 16;
    std::array<uint32_t, kMaxColours> colours{};
    uint32_t count = 0;
    std::array<uint8_t, kTilePixels> indices{};
};

// Buffers that live as long as the capture session and are reused for every tile.
struct TileCodecScratch {
    std::vector<uint8_t> codecScratch;  // LZ4 and DPCM output; grown, never shrunk
    std::array<uint32_t, 256> palette256{};
    std::array<uint8_t, kTilePixels> paletteIndices{};
    uint32_t paletteCount = 0;

    // Grows codecScratch to at least `bytes` and returns it whole.
    std::span<uint8_t> CodecOutput(size_t bytes);
};

// One tile to code. `source` and `reference` point at the tile's top-left pixel in the
// captured picture and in the reference; the picture's rows are `stride` bytes apart, and
// so are the reference's unless `referenceStride` says otherwise (a tile coded into a
// copy of its own reference).
struct TileCodecJob {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    const uint8_t* source = nullptr;
    uint8_t* reference = nullptr;
    int stride = 0;
    int referenceStride = 0;  // 0: `stride`
    // Mode inputs the ladder hands over; each codec reads only its own.
    const TileColourScan* colours = nullptr;  // two-, four- and sixteen-colour modes
    uint32_t solidColour = 0;                 // Solid
    uint8_t shift = 0;                        // Dpcm: the first quantisation shift to try

    bool IsFull() const { return w == kTileSize && h == kTileSize; }
    uint32_t RawBytes() const { return uint32_t{w} * h * 4; }
    int ReferenceStride() const { return referenceStride != 0 ? referenceStride : stride; }
    uint8_t* ReferenceRow(int row) const { return reference + ptrdiff_t(row) * ReferenceStride(); }
    TileRecordHeader Head(TileMode mode, uint8_t param = 0) const;
};

enum class TileCodecStatus : uint8_t {
    kRecordWritten,  // one record appended and the reference updated
    kNoRecord,       // nothing worth sending; the reference updated all the same
    kRefused,        // the tile does not suit the mode: nothing changed, try the next rung
};

struct TileCodecResult {
    TileCodecStatus status = TileCodecStatus::kRefused;
    // The viewer holds a lossy picture of the tile: it owes an exact copy later.
    bool degraded = false;
    // The mode and param of the record written.
    TileMode mode = TileMode::Raw;
    uint8_t param = 0;

    static TileCodecResult Refused() { return {}; }
    static TileCodecResult Written(TileMode mode, bool degraded, uint8_t param = 0) {
        return {TileCodecStatus::kRecordWritten, degraded, mode, param};
    }
};

// Every codec has this signature.
using TileEncoder = TileCodecResult (*)(const TileCodecJob& job, TileCodecScratch& scratch,
                                        std::vector<uint8_t>& records);

// Helpers shared by the codecs.
void CopyTileToReference(const TileCodecJob& job);
// Accepts a compressed payload of n bytes only when it is smaller than the raw tile.
inline bool CompressedSizeAccepted(int n, const TileCodecJob& job) {
    return n > 0 && static_cast<uint32_t>(n) < job.RawBytes();
}
// The 32-bit pixel value at `pixel` (memory order blue, green, red, alpha). Inline: the
// codecs' per-pixel loops call them a thousand times a tile.
inline uint32_t LoadPixel(const uint8_t* pixel) {
    uint32_t value;
    std::memcpy(&value, pixel, 4);
    return value;
}
inline void StorePixel(uint8_t* pixel, uint32_t value) {
    std::memcpy(pixel, &value, 4);
}
inline uint32_t OpaqueColour(uint32_t pixel) {
    return pixel | 0xFF000000u;
}

}  // namespace velmor::codec
