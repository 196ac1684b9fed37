#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/call_magics.h"

namespace velmor {

inline constexpr size_t kChatHeaderSize = 20;

// Head of a 'CHT!' chat line; textLength bytes of UTF-8 without a terminator follow.
struct ChatHeader {
    // 0 from a viewer and from the host's own chat; the host stamps a member's id
    // before relaying the member's line.
    uint16_t senderId = 0;
    uint32_t textLength = 0;
    uint64_t sendTimeMs = 0;  // milliseconds since 1970
};

std::array<uint8_t, kChatHeaderSize> EncodeChatHeader(const ChatHeader& header);

// Header and text in one buffer; the length field is taken from the text, which must
// be 1 to 2048 bytes.
common::Result<std::vector<uint8_t>> EncodeChatMessage(ChatHeader header, std::string_view text);

common::Result<ChatHeader> DecodeChatHeader(std::span<const uint8_t> bytes);

// The readers' limit: a text of 1 to 2048 bytes.
common::Result<void> CheckChatText(const ChatHeader& header);

common::Result<ChatHeader> ParseChatHeader(std::span<const uint8_t> bytes);

}  // namespace velmor
