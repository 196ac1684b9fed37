#include "protocol/chat_message.h"

namespace velmor {

std::array<uint8_t, kChatHeaderSize> EncodeChatHeader(const ChatHeader& header) {
    std::array<uint8_t, kChatHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicChat);
    StoreU16(bytes, 4, header.senderId);
    StoreU32(bytes, 8, header.textLength);
    StoreU64(bytes, 12, header.sendTimeMs);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeChatMessage(ChatHeader header, std::string_view text) {
    if (auto fits = CheckAnnouncedLength("chat text length", text.size(), 1, kMaxChatTextBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.textLength = static_cast<uint32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return JoinHeaderAndPayload(EncodeChatHeader(header), {bytes, text.size()});
}

common::Result<ChatHeader> DecodeChatHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("chat header", bytes, kChatHeaderSize, kMagicChat); !ok) {
        return common::Unexpected{ok.error()};
    }
    ChatHeader header;
    header.senderId = LoadU16(bytes, 4);
    header.textLength = LoadU32(bytes, 8);
    header.sendTimeMs = LoadU64(bytes, 12);
    return header;
}

common::Result<void> CheckChatText(const ChatHeader& header) {
    return CheckAnnouncedLength("chat text length", header.textLength, 1, kMaxChatTextBytes);
}

common::Result<ChatHeader> ParseChatHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeChatHeader(bytes), CheckChatText);
}

}  // namespace velmor
