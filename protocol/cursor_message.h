#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kCursorHeaderSize = 8;
inline constexpr uint32_t kMaxCursorPacketBytes = 512u << 10;

// "CURS": one cursor packet of packetLength bytes follows. The host sends the header
// and the packet as two calls under one hold of the send mutex.
struct CursorHeader {
    uint32_t packetLength = 0;
};

std::array<uint8_t, kCursorHeaderSize> EncodeCursorHeader(const CursorHeader& header);
common::Result<CursorHeader> DecodeCursorHeader(std::span<const uint8_t> bytes);
// The viewer's limit: at most 512 KiB; a length of 0 carries nothing and is allowed.
common::Result<void> CheckCursorPacket(const CursorHeader& header);
common::Result<CursorHeader> ParseCursorHeader(std::span<const uint8_t> bytes);

}  // namespace velmor
