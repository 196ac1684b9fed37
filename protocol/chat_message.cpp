/*
 * Encodes and reads a 'CHT!' chat line. It is a 20-byte head, with the magic written apart at
 * offset 0 and then the sender, the text length and the send time, followed by UTF-8 text with no
 * terminator. ParseChatHeader decodes and then applies the 1-to-2048 length check.
 */
#include "protocol/chat_message.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// senderId at 4, with bytes 6 and 7 left zero, then textLength at 8 and the eight-byte sendTimeMs
// at 12 to 19.
constexpr std::tuple kChatHeaderFields{
    WireField{&ChatHeader::senderId, 4},
    WireField{&ChatHeader::textLength, 8},
    WireField{&ChatHeader::sendTimeMs, 12},
};
static_assert(FieldsFit(kChatHeaderFields, kChatHeaderSize));

}  // namespace

std::array<uint8_t, kChatHeaderSize> EncodeChatHeader(const ChatHeader& header) {
    std::array<uint8_t, kChatHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicChat);
    StoreFields(bytes, header, kChatHeaderFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeChatMessage(ChatHeader header, std::string_view text) {
    // The length counts bytes, not characters. Empty text is refused, and the check comes before
    // the u32 cast below.
    if (auto fits = CheckAnnouncedLength("chat text length", text.size(), 1, kMaxChatTextBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.textLength = static_cast<uint32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The text is copied as given, without UTF-8 checks; "hi" makes a 22-byte message.
    return JoinHeaderAndPayload(EncodeChatHeader(header), {bytes, text.size()});
}

common::Result<ChatHeader> DecodeChatHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("chat header", bytes, kChatHeaderSize, kMagicChat); !ok) {
        return common::Unexpected{ok.error()};
    }
    ChatHeader header;
    LoadFields(bytes, header, kChatHeaderFields);
    return header;
}

common::Result<void> CheckChatText(const ChatHeader& header) {
    return CheckAnnouncedLength("chat text length", header.textLength, 1, kMaxChatTextBytes);
}

common::Result<ChatHeader> ParseChatHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeChatHeader(bytes), CheckChatText);
}

}  // namespace velmor
