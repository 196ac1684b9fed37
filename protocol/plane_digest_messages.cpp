/*
 * Writes and reads the two digest headers a viewer sends ahead of its digest rows: the 36-byte
 * "PDG2" form and the older 28-byte "PDIG" form. Fields are placed through offset tables, except
 * the eight reserved bytes, which are copied by hand. Both forms share one bound on the number of
 * row bytes that follow.
 */
#include "protocol/plane_digest_messages.h"

#include "foundation/wire_fields.h"

#include <algorithm>

namespace velmor {

namespace {

// The eight reserved bytes at 16 travel as they are.
constexpr size_t kReservedOffset = 16;
// Offsets: columns at 4, rows at 6, presentedGeneration 8 to 16, reserved 16 to 24, watermark 24
// to 32, rowBytes at 32 and marker at 34, ending at 36.
constexpr std::tuple kPlaneDigestFields{
    WireField{&PlaneDigestWatermarkedHeader::columns, 4},
    WireField{&PlaneDigestWatermarkedHeader::rows, 6},
    WireField{&PlaneDigestWatermarkedHeader::presentedGeneration, 8},
    WireField{&PlaneDigestWatermarkedHeader::watermark, 24},
    WireField{&PlaneDigestWatermarkedHeader::rowBytes, 32},
    WireField{&PlaneDigestWatermarkedHeader::marker, 34},
};
static_assert(FieldsFit(kPlaneDigestFields, kPlaneDigestHeaderSize));

// Only the row count is placed, at 24; encoding leaves bytes 4 to 23 zero, and decoding never
// looks at them.
constexpr std::tuple kLegacyPlaneDigestFields{WireField{&LegacyPlaneDigestHeader::rowBytes, 24}};
static_assert(FieldsFit(kLegacyPlaneDigestFields, kLegacyPlaneDigestHeaderSize));

}  // namespace

std::array<uint8_t, kPlaneDigestHeaderSize> EncodePlaneDigestHeader(
    const PlaneDigestWatermarkedHeader& header) {
    std::array<uint8_t, kPlaneDigestHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicPlaneDigest);
    StoreFields(bytes, header, kPlaneDigestFields);
    // Written after the fields into bytes 16 to 23, which no field covers, so a decode followed by
    // a re-encode returns them unchanged.
    std::copy(header.reserved.begin(), header.reserved.end(), bytes.begin() + kReservedOffset);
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
    LoadFields(bytes, header, kPlaneDigestFields);
    std::copy_n(bytes.begin() + kReservedOffset, header.reserved.size(), header.reserved.begin());
    return header;
}

std::array<uint8_t, kLegacyPlaneDigestHeaderSize> EncodeLegacyPlaneDigestHeader(
    const LegacyPlaneDigestHeader& header) {
    std::array<uint8_t, kLegacyPlaneDigestHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicLegacyPlaneDigest);
    StoreFields(bytes, header, kLegacyPlaneDigestFields);
    return bytes;
}

common::Result<LegacyPlaneDigestHeader> DecodeLegacyPlaneDigestHeader(
    std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("legacy plane digest header", bytes,
                                   kLegacyPlaneDigestHeaderSize, kMagicLegacyPlaneDigest);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    LegacyPlaneDigestHeader header;
    LoadFields(bytes, header, kLegacyPlaneDigestFields);
    return header;
}

common::Result<void> CheckPlaneDigestRows(uint16_t rowBytes) {
    // Anything from 0 to 256 is accepted, so a digest with no rows passes.
    return CheckAnnouncedLength("plane digest row bytes", rowBytes, 0, kMaxPlaneDigestRows);
}

}  // namespace velmor
