#include "protocol/plane_digest_messages.h"

#include <algorithm>

namespace velmor {

std::array<uint8_t, kPlaneDigestHeaderSize> EncodePlaneDigestHeader(
    const PlaneDigestWatermarkedHeader& header) {
    std::array<uint8_t, kPlaneDigestHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicPlaneDigest);
    StoreU16(bytes, 4, header.columns);
    StoreU16(bytes, 6, header.rows);
    StoreU64(bytes, 8, header.presentedGeneration);
    std::copy(header.reserved.begin(), header.reserved.end(), bytes.begin() + 16);
    StoreU64(bytes, 24, header.watermark);
    StoreU16(bytes, 32, header.rowBytes);
    StoreU16(bytes, 34, header.marker);
    return bytes;
}

common::Result<PlaneDigestWatermarkedHeader> DecodePlaneDigestHeader(
    std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("plane digest header", bytes, kPlaneDigestHeaderSize,
                                   kMagicPlaneDigest);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    PlaneDigestWatermarkedHeader header;
    header.columns = LoadU16(bytes, 4);
    header.rows = LoadU16(bytes, 6);
    header.presentedGeneration = LoadU64(bytes, 8);
    std::copy(bytes.begin() + 16, bytes.begin() + 24, header.reserved.begin());
    header.watermark = LoadU64(bytes, 24);
    header.rowBytes = LoadU16(bytes, 32);
    header.marker = LoadU16(bytes, 34);
    return header;
}

std::array<uint8_t, kLegacyPlaneDigestHeaderSize> EncodeLegacyPlaneDigestHeader(
    const LegacyPlaneDigestHeader& header) {
    std::array<uint8_t, kLegacyPlaneDigestHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicLegacyPlaneDigest);
    StoreU16(bytes, 24, header.rowBytes);
    return bytes;
}

common::Result<LegacyPlaneDigestHeader> DecodeLegacyPlaneDigestHeader(
    std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("legacy plane digest header", bytes,
                                   kLegacyPlaneDigestHeaderSize, kMagicLegacyPlaneDigest);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    return LegacyPlaneDigestHeader{LoadU16(bytes, 24)};
}

common::Result<void> CheckPlaneDigestRows(uint16_t rowBytes) {
    return CheckAnnouncedLength("plane digest row bytes", rowBytes, 0, kMaxPlaneDigestRows);
}

}  // namespace velmor
