/*
 * Codes a full two-colour tile by handing the shared packed-index encoder the two-colour layout;
 * the scratch buffers go unused.
 */
#include "codec/two_colour_tile_codec.h"

#include "codec/packed_index_tile.h"

namespace velmor::codec {

TileCodecResult EncodeTwoColourTile(const TileCodecJob& job, TileCodecScratch& /*scratch*/,
                                    std::vector<uint8_t>& records) {
    return EncodePackedIndexTile(kTwoColourLayout, job, records);
}

}  // namespace velmor::codec
