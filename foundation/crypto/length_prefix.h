#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::crypto {

// Handshake messages and transport records travel the same way: a 4-byte little-endian
// length, then that many bytes.
inline constexpr size_t kLengthPrefixSize = 4;
using LengthPrefix = std::array<uint8_t, kLengthPrefixSize>;

// A record carries at most this much plaintext; bigger sends become several records.
inline constexpr size_t kMaxRecordPlaintext = 32768;
// The longest frame a reader accepts, handshake or record. Anything longer is refused
// before reading its body, so a peer cannot make us buffer an arbitrary amount.
inline constexpr uint32_t kMaxFrameLength = 32832;

inline LengthPrefix EncodeLengthPrefix(uint32_t length) {
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
}

inline uint32_t DecodeLengthPrefix(const LengthPrefix& prefix) {
    return static_cast<uint32_t>(prefix[0]) | static_cast<uint32_t>(prefix[1]) << 8 |
           static_cast<uint32_t>(prefix[2]) << 16 | static_cast<uint32_t>(prefix[3]) << 24;
}

// 0 is never sent. Lengths below the tag size pass here and then fail authentication.
inline bool IsPlausibleRecordLength(uint32_t length) {
    return length != 0 && length <= kMaxFrameLength;
}

}  // namespace velmor::crypto
