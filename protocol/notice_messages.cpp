#include "protocol/notice_messages.h"

namespace velmor {

std::array<uint8_t, kKeepAliveSize> EncodeKeepAlive() {
    std::array<uint8_t, kKeepAliveSize> bytes{};
    StoreU32(bytes, 0, kMagicKeepAlive);
    return bytes;
}

std::array<uint8_t, kNoticeMessageSize> EncodeNotice(NoticeCode code, uint32_t value) {
    std::array<uint8_t, kNoticeMessageSize> bytes{};
    StoreU32(bytes, 0, kMagicNotice);
    StoreU32(bytes, 4, static_cast<uint32_t>(code));
    StoreU32(bytes, 8, value);
    return bytes;
}

common::Result<NoticeMessage> DecodeNotice(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("notice", bytes, kNoticeMessageSize, kMagicNotice); !ok) {
        return common::Unexpected{ok.error()};
    }
    return NoticeMessage{LoadU32(bytes, 4), LoadU32(bytes, 8)};
}

}  // namespace velmor
