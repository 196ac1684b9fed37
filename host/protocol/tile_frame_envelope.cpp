/*
 * Reads a tile frame's fixed header from received bytes once its size and magic have been checked.
 * It keeps those header bytes whole for the frame decoder and pulls out the payload's wire size.
 * CheckTileFramePayload then bounds that size separately, so a caller decodes the envelope first
 * and checks the payload size second.
 */
#include "host/protocol/tile_frame_envelope.h"

#include <algorithm>

namespace velmor {

namespace {

constexpr size_t kWireSizeOffset = 20;

}  // namespace

common::Result<TileFrameEnvelope> DecodeTileFrameEnvelope(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("tile frame header", bytes, kTileFrameHeaderSize, kMagicTileFrame);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    TileFrameEnvelope envelope;
    std::copy_n(bytes.begin(), kTileFrameHeaderSize, envelope.header.begin());
    envelope.wireSize = LoadU32(bytes, kWireSizeOffset);
    return envelope;
}

common::Result<void> CheckTileFramePayload(const TileFrameEnvelope& envelope) {
    return CheckAnnouncedLength("tile frame wire size", envelope.wireSize, 0,
                                kMaxTileFramePayloadBytes);
}

}  // namespace velmor
