/*
 * Writes the 4-byte "KEEP" keep-alive, and writes and reads the 12-byte "NOTC" notice: the magic,
 * then the code at 4 and the value at 8.
 */
#include "protocol/notice_messages.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

constexpr std::tuple kNoticeFields{
    WireField{&NoticeMessage::code, 4},
    WireField{&NoticeMessage::value, 8},
};
static_assert(FieldsFit(kNoticeFields, kNoticeMessageSize));

}  // namespace

std::array<uint8_t, kKeepAliveSize> EncodeKeepAlive() {
    std::array<uint8_t, kKeepAliveSize> bytes{};
    // Only the magic is set; the message carries nothing else.
    StoreU32(bytes, 0, kMagicKeepAlive);
    return bytes;
}

std::array<uint8_t, kNoticeMessageSize> EncodeNotice(NoticeCode code, uint32_t value) {
    std::array<uint8_t, kNoticeMessageSize> bytes{};
    StoreU32(bytes, 0, kMagicNotice);
    StoreFields(bytes, NoticeMessage{static_cast<uint32_t>(code), value}, kNoticeFields);
    return bytes;
}

common::Result<NoticeMessage> DecodeNotice(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("notice", bytes, kNoticeMessageSize, kMagicNotice); !ok) {
        return common::Unexpected{ok.error()};
    }
    NoticeMessage notice;
    // The code stays a raw number, so a code this build does not list is still read and can be
    // passed over.
    LoadFields(bytes, notice, kNoticeFields);
    return notice;
}

}  // namespace velmor
