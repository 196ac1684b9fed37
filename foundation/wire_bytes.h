#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor {

// Every integer on the wire is little-endian whatever the machine's own order, so
// layouts are read and written byte by byte instead of by copying structs.

inline uint16_t LoadU16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t LoadU32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

inline uint64_t LoadU64(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint64_t>(LoadU32(bytes, offset)) |
           (static_cast<uint64_t>(LoadU32(bytes, offset + 4)) << 32);
}

inline void StoreU16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreU32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void StoreU64(std::span<uint8_t> bytes, size_t offset, uint64_t value) {
    StoreU32(bytes, offset, static_cast<uint32_t>(value));
    StoreU32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

// A message magic whose four wire bytes spell the name ("KEEP" travels as 4B 45 45 50).
consteval uint32_t SpelledMagic(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24);
}

// A message magic written as a four-character constant: the name is the number read
// most significant byte first, so its wire bytes are the name reversed ('INPT'
// travels as 54 50 4E 49).
consteval uint32_t FourCharMagic(const char (&name)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

// Refuses a header buffer that is too short or carries another magic; `what` names the
// message in the error ("camera header").
common::Result<void> CheckHeaderBytes(std::string_view what, std::span<const uint8_t> bytes,
                                      size_t headerSize, uint32_t magic);

// Refuses a length announced by a header that lies outside [minimum, maximum].
common::Result<void> CheckAnnouncedLength(std::string_view what, uint64_t length, uint64_t minimum,
                                          uint64_t maximum);

// One buffer of header then payload, so the message goes out in a single send call.
inline std::vector<uint8_t> JoinHeaderAndPayload(std::span<const uint8_t> header,
                                                 std::span<const uint8_t> payload) {
    std::vector<uint8_t> message;
    message.reserve(header.size() + payload.size());
    message.insert(message.end(), header.begin(), header.end());
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// A decoded header that also passes its readers' limits, or the first error of the two.
template <typename Header, typename Check>
common::Result<Header> ParseWith(common::Result<Header> decoded, Check check) {
    if (!decoded) {
        return decoded;
    }
    if (auto fits = check(*decoded); !fits) {
        return common::Unexpected{fits.error()};
    }
    return decoded;
}

}  // namespace velmor
