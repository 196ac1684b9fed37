#include "protocol/cursor_message.h"

namespace velmor {

std::array<uint8_t, kCursorHeaderSize> EncodeCursorHeader(const CursorHeader& header) {
    std::array<uint8_t, kCursorHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicCursor);
    StoreU32(bytes, 4, header.packetLength);
    return bytes;
}

common::Result<CursorHeader> DecodeCursorHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("cursor header", bytes, kCursorHeaderSize, kMagicCursor); !ok) {
        return common::Unexpected{ok.error()};
    }
    return CursorHeader{LoadU32(bytes, 4)};
}

common::Result<void> CheckCursorPacket(const CursorHeader& header) {
    return CheckAnnouncedLength("cursor packet length", header.packetLength, 0,
                                kMaxCursorPacketBytes);
}

common::Result<CursorHeader> ParseCursorHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeCursorHeader(bytes), CheckCursorPacket);
}

}  // namespace velmor
