#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "foundation/result.h"
#include "host/protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kTileFrameHeaderSize = 56;
inline constexpr uint32_t kMaxTileFramePayloadBytes = 64u << 20;

// What the session stream needs of a `VLMR` tile frame: its 56 header bytes, handed
// whole to the frame decoder, and the wire size of the payload that follows.
struct TileFrameEnvelope {
    std::array<uint8_t, kTileFrameHeaderSize> header{};
    uint32_t wireSize = 0;
};

common::Result<TileFrameEnvelope> DecodeTileFrameEnvelope(std::span<const uint8_t> bytes);
// The viewer's limit: a wire size of at most 64 MiB.
common::Result<void> CheckTileFramePayload(const TileFrameEnvelope& envelope);

}  // namespace velmor
