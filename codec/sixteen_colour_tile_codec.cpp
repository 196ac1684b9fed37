/*
 * Codes a full tile of at most sixteen colours by handing the shared packed-index encoder the
 * sixteen-colour layout; the scratch buffers go unused.
 */
#include "codec/sixteen_colour_tile_codec.h"

#include "codec/packed_index_tile.h"

namespace velmor::codec {

TileCodecResult EncodeSixteenColourTile(const TileCodecJob& job, TileCodecScratch& /*scratch*/,
                                        std::vector<uint8_t>& records) {
    return EncodePackedIndexTile(kSixteenColourLayout, job, records);
}

}  // namespace velmor::codec
