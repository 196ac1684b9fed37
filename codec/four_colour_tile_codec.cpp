/*
 * Encodes a four-colour tile through the shared packed-index encoder; the scratch buffers are not
 * needed.
 */
#include "codec/four_colour_tile_codec.h"

#include "codec/packed_index_tile.h"

namespace velmor::codec {

TileCodecResult EncodeFourColourTile(const TileCodecJob& job, TileCodecScratch& /*scratch*/,
                                     std::vector<uint8_t>& records) {
    return EncodePackedIndexTile(kFourColourLayout, job, records);
}

}  // namespace velmor::codec
