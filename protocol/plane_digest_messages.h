#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kPlaneDigestHeaderSize = 36;
inline constexpr size_t kLegacyPlaneDigestHeaderSize = 28;
inline constexpr uint16_t kMaxPlaneDigestRows = 256;

// "PDG2": a viewer's digest of the planes it shows; rowBytes digest bytes follow. The
// meaning of the fields beyond the row count belongs to the capture session.
struct PlaneDigestWatermarkedHeader {
    uint16_t columns = 0;
    uint16_t rows = 0;
    uint64_t presentedGeneration = 0;
    std::array<uint8_t, 8> reserved{};
    uint64_t watermark = 0;
    uint16_t rowBytes = 0;
    uint16_t marker = 0;
};

// "PDIG": the older digest; only its row count means anything here.
struct LegacyPlaneDigestHeader {
    uint16_t rowBytes = 0;
};

std::array<uint8_t, kPlaneDigestHeaderSize> EncodePlaneDigestHeader(
    const PlaneDigestWatermarkedHeader& header);
common::Result<PlaneDigestWatermarkedHeader> DecodePlaneDigestHeader(
    std::span<const uint8_t> bytes);

std::array<uint8_t, kLegacyPlaneDigestHeaderSize> EncodeLegacyPlaneDigestHeader(
    const LegacyPlaneDigestHeader& header);
common::Result<LegacyPlaneDigestHeader> DecodeLegacyPlaneDigestHeader(
    std::span<const uint8_t> bytes);

// The host's limit on both digests: at most 256 row bytes.
common::Result<void> CheckPlaneDigestRows(uint16_t rowBytes);

}  // namespace velmor
