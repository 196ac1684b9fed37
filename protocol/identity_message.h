#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kIdentityHeaderSize = 12;
inline constexpr uint16_t kMaxIdentityFieldBytes = 192;

// Head of an "IDNT" identity record; the display name and then the organisation
// follow, UTF-8 without terminators.
struct IdentityHeader {
    uint16_t nameLength = 0;
    uint16_t organisationLength = 0;
    // The sender's nine-digit device ID, which a host tells its viewers so that a device
    // saved by its ID is known when dialled by its address; 0 when not told (a viewer,
    // or a host of an earlier build, whose readers skip these bytes).
    uint32_t deviceId = 0;

    uint32_t PayloadLength() const { return uint32_t{nameLength} + organisationLength; }
};

std::array<uint8_t, kIdentityHeaderSize> EncodeIdentityHeader(const IdentityHeader& header);

// The whole record in one buffer; refuses a name or organisation over 192 bytes.
common::Result<std::vector<uint8_t>> EncodeIdentityMessage(std::string_view name,
                                                           std::string_view organisation,
                                                           uint32_t deviceId = 0);

common::Result<IdentityHeader> DecodeIdentityHeader(std::span<const uint8_t> bytes);

// The readers' limit: name and organisation at most 192 bytes each.
common::Result<void> CheckIdentityLengths(const IdentityHeader& header);

common::Result<IdentityHeader> ParseIdentityHeader(std::span<const uint8_t> bytes);

// How a peer is named in logs and the activity list: "name - organisation" when both
// were given, else the name alone (empty when there is none).
std::string PeerDisplayName(std::string_view name, std::string_view organisation);

}  // namespace velmor
