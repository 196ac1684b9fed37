#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/call_magics.h"

namespace velmor {

inline constexpr size_t kCallRosterHeaderSize = 12;
inline constexpr size_t kCallRosterEntrySize = 56;
inline constexpr size_t kRosterNameBytes = 48;

// Head of a 'CALL' roster; count entries of 56 bytes follow, the host's first.
struct CallRosterHeader {
    uint16_t count = 0;
    // The participant id of the connection that receives this roster.
    uint16_t yourId = 0;
    // 0 the host, a member's id, or kNoParticipant.
    uint16_t presenterId = kNoParticipant;
};

struct CallRosterEntry {
    uint16_t participantId = 0;
    bool micOn = false;
    bool cameraOn = false;
    bool cameraAllowed = false;
    // UTF-8, zero-padded; holds no terminator when the name fills it.
    std::array<uint8_t, kRosterNameBytes> name{};

    // Keeps the longest start of the name that fits 48 bytes and ends on a whole
    // UTF-8 character.
    void SetName(std::string_view utf8);
    // The bytes before the first zero.
    std::string_view Name() const;
};

// The whole roster in one buffer; refuses 0 or more than 16 entries.
common::Result<std::vector<uint8_t>> EncodeCallRoster(uint16_t yourId, uint16_t presenterId,
                                                      std::span<const CallRosterEntry> entries);

common::Result<CallRosterHeader> DecodeCallRosterHeader(std::span<const uint8_t> bytes);

// The readers' limit: 1 to 16 entries; other counts leave the entries unlocatable.
common::Result<void> CheckCallRosterCount(const CallRosterHeader& header);

common::Result<CallRosterHeader> ParseCallRosterHeader(std::span<const uint8_t> bytes);

// The entries that follow a header: a whole number of 56-byte rows, 1 to 16 of them.
common::Result<std::vector<CallRosterEntry>> ParseCallRosterEntries(std::span<const uint8_t> rows);

}  // namespace velmor
