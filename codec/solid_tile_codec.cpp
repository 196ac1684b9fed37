/*
 * Writes a Solid record carrying one 4-byte colour and fills the reference tile with that same
 * colour, and on the viewer side paints such a record by filling its rectangle.
 */
#include "codec/solid_tile_codec.h"

#include <cstring>

#include "protocol/tile_frame_writer.h"

namespace velmor::codec {

TileCodecResult EncodeSolidTile(const TileCodecJob& job, TileCodecScratch& /*scratch*/,
                                std::vector<uint8_t>& records) {
    uint8_t payload[4];
    StorePixel(payload, job.solidColour);
    AppendTileRecord(records, job.Head(TileMode::Solid), payload);
    // The fill goes through ReferenceRow, so a separate referenceStride is honoured.
    for (int row = 0; row < job.h; ++row) {
        uint8_t* line = job.ReferenceRow(row);
        for (int column = 0; column < job.w; ++column) {
            StorePixel(line + 4 * column, job.solidColour);
        }
    }
    // Not degraded, since the reference now holds exactly what the viewer paints.
    return TileCodecResult::Written(TileMode::Solid, false);
}

void DecodeSolidTile(HostImageView image, const TileRecordHeader& head, const uint8_t* colour) {
    for (uint32_t r = 0; r < head.h; ++r) {
        uint8_t* row = image.PixelAt(head.x, head.y + r);
        for (uint32_t c = 0; c < head.w; ++c) {
            std::memcpy(row + c * 4, colour, 4);
        }
    }
}

}  // namespace velmor::codec
