#pragma once

#include <cstdint>

#include "foundation/wire_bytes.h"
#include "protocol/call_magics.h"
#include "protocol/tile_frame_format.h"

namespace velmor {

// Magics of the session stream, compared as little-endian u32 values. Those made with
// SpelledMagic travel as the bytes of their name; FourCharMagic ones travel reversed.
// The call messages' magics come from media/call_magics.h.
inline constexpr uint32_t kMagicAuth = SpelledMagic("AUTH");
inline constexpr uint32_t kMagicIdentity = SpelledMagic("IDNT");
inline constexpr uint32_t kMagicTileFrame = kFrameMagic;
inline constexpr uint32_t kMagicVideoConfig = FourCharMagic("VCFG");
inline constexpr uint32_t kMagicVideoFrame = FourCharMagic("VFRM");
inline constexpr uint32_t kMagicKeepAlive = SpelledMagic("KEEP");
inline constexpr uint32_t kMagicNotice = SpelledMagic("NOTC");
inline constexpr uint32_t kMagicCursor = SpelledMagic("CURS");
inline constexpr uint32_t kMagicClipboard = SpelledMagic("CLIP");
inline constexpr uint32_t kMagicInput = FourCharMagic("INPT");
inline constexpr uint32_t kMagicVideoFeedback = FourCharMagic("VFBK");
inline constexpr uint32_t kMagicPlaneDigest = SpelledMagic("PDG2");
inline constexpr uint32_t kMagicLegacyPlaneDigest = SpelledMagic("PDIG");

static_assert(kMagicAuth == 0x48545541);
static_assert(kMagicIdentity == 0x544E4449);
static_assert(kMagicTileFrame == FourCharMagic("VLMR"));
static_assert(kMagicVideoConfig == 0x56434647);
static_assert(kMagicVideoFrame == 0x5646524D);
static_assert(kMagicKeepAlive == 0x5045454B);
static_assert(kMagicNotice == 0x43544F4E);
static_assert(kMagicCursor == 0x53525543);
static_assert(kMagicClipboard == 0x50494C43);
static_assert(kMagicInput == 0x494E5054);
static_assert(kMagicVideoFeedback == 0x5646424B);
static_assert(kMagicPlaneDigest == 0x32474450);
static_assert(kMagicLegacyPlaneDigest == 0x47494450);

}  // namespace velmor
