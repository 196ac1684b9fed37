#include "codec/tile_colour_scan.h"

namespace velmor::codec {

void ScanTileColours(const uint8_t* tile, int stride, TileColourScan& scan) {
    // 64 slots of open addressing; a slot's entry is the colour's index plus one.
    std::array<uint32_t, 64> slotColour{};
    std::array<uint8_t, 64> slotEntry{};
    scan.count = 0;
    scan.colours.fill(0);
    for (int row = 0; row < kTileSize; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < kTileSize; ++column) {
            const uint32_t colour = OpaqueColour(LoadPixel(line + 4 * column));
            uint32_t slot = (colour * 2654435761u) >> 26;
            while (slotEntry[slot] != 0 && slotColour[slot] != colour) {
                slot = (slot + 1) & 63;
            }
            if (slotEntry[slot] == 0) {
                if (scan.count == TileColourScan::kMaxColours) {
                    scan.count = TileColourScan::kMaxColours + 1;
                    return;
                }
                scan.colours[scan.count] = colour;
                slotColour[slot] = colour;
                slotEntry[slot] = static_cast<uint8_t>(++scan.count);
            }
            scan.indices[row * kTileSize + column] = static_cast<uint8_t>(slotEntry[slot] - 1);
        }
    }
}

}  // namespace velmor::codec
