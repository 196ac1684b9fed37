/*
 * Writes and reads the "IDNT" identity record: a 12-byte header holding the magic, the two text
 * lengths and the device ID, then the name and organisation bytes back to back. The encoder and
 * the reader apply the same 192-byte-per-field bound, and PeerDisplayName turns the two texts into
 * the label a peer is shown under.
 */
#include "protocol/identity_message.h"

#include "base/formatting.h"
#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// Offsets: name length at 4 and organisation length at 6 (two bytes each), then the device ID at 8
// up to the 12-byte end.
constexpr std::tuple kIdentityHeaderFields{
    WireField{&IdentityHeader::nameLength, 4},
    WireField{&IdentityHeader::organisationLength, 6},
    WireField{&IdentityHeader::deviceId, 8},
};
static_assert(FieldsFit(kIdentityHeaderFields, kIdentityHeaderSize));

}  // namespace

std::array<uint8_t, kIdentityHeaderSize> EncodeIdentityHeader(const IdentityHeader& header) {
    std::array<uint8_t, kIdentityHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicIdentity);
    StoreFields(bytes, header, kIdentityHeaderFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeIdentityMessage(std::string_view name,
                                                           std::string_view organisation,
                                                           uint32_t deviceId) {
    // Checked before the narrowing below, so each length fits its 16-bit field.
    if (name.size() > kMaxIdentityFieldBytes || organisation.size() > kMaxIdentityFieldBytes) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            fmt::format("identity of {}+{} bytes exceeds {} bytes per field",
                                        name.size(), organisation.size(), kMaxIdentityFieldBytes));
    }
    const IdentityHeader header{static_cast<uint16_t>(name.size()),
                                static_cast<uint16_t>(organisation.size()), deviceId};
    const auto head = EncodeIdentityHeader(header);
    // Header, then name, then organisation: a name of 3 bytes with no organisation gives 12 + 3 =
    // 15 bytes.
    std::vector<uint8_t> message(head.begin(), head.end());
    message.insert(message.end(), name.begin(), name.end());
    message.insert(message.end(), organisation.begin(), organisation.end());
    return message;
}

common::Result<IdentityHeader> DecodeIdentityHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("identity header", bytes, kIdentityHeaderSize, kMagicIdentity);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    IdentityHeader header;
    LoadFields(bytes, header, kIdentityHeaderFields);
    return header;
}

common::Result<void> CheckIdentityLengths(const IdentityHeader& header) {
    // The same per-field bound as the encoder, which caps PayloadLength at 384 bytes.
    if (header.nameLength > kMaxIdentityFieldBytes ||
        header.organisationLength > kMaxIdentityFieldBytes) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("identity claims {}+{} bytes, over {} per field", header.nameLength,
                        header.organisationLength, kMaxIdentityFieldBytes));
    }
    return {};
}

common::Result<IdentityHeader> ParseIdentityHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeIdentityHeader(bytes), CheckIdentityLengths);
}

std::string PeerDisplayName(std::string_view name, std::string_view organisation) {
    std::string label(name);
    // The organisation is dropped when the name is empty: ("", "Lab") gives "", while ("Ann",
    // "Lab") gives "Ann - Lab".
    if (!label.empty() && !organisation.empty()) {
        label.append(" - ").append(organisation);
    }
    return label;
}

}  // namespace velmor
