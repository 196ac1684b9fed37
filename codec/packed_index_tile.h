#pragma once

// The layout the two-, four- and sixteen-colour modes share: a fixed table of colours
// (entries beyond the tile's colours are 0), then one index a pixel packed
// least-significant bits first, row by row.

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

struct PackedIndexLayout {
    TileMode mode;
    uint32_t colourSlots;  // 2, 4 or 16
    int bitsPerIndex;      // 1, 2 or 4

    size_t PayloadBytes() const { return colourSlots * 4 + kTilePixels * bitsPerIndex / 8; }
};

inline constexpr PackedIndexLayout kTwoColourLayout{TileMode::TwoColour, 2, 1};
inline constexpr PackedIndexLayout kFourColourLayout{TileMode::FourColour, 4, 2};
inline constexpr PackedIndexLayout kSixteenColourLayout{TileMode::SixteenColour, 16, 4};

// Refuses a tile that is not full, or whose colour scan is missing or holds more colours
// than the layout has slots. The viewer paints the scanned colours, which equal the
// captured pixels apart from alpha, so the reference takes the captured pixels.
TileCodecResult EncodePackedIndexTile(const PackedIndexLayout& layout, const TileCodecJob& job,
                                      std::vector<uint8_t>& records);

// Paints a full tile of the layout's mode; `data` holds at least layout.PayloadBytes().
void DecodePackedIndexTile(HostImageView image, const TileRecordHeader& head, const uint8_t* data,
                           const PackedIndexLayout& layout);

}  // namespace velmor::codec
