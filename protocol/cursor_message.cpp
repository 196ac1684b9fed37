/*
 * Writes and reads the 8-byte "CURS" header ahead of a cursor packet. Parsing decodes, then
 * applies the length bound, so the length a reader acts on has passed both the magic check and the
 * 0 to 512 KiB range.
 */
#include "protocol/cursor_message.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// packetLength fills bytes 4 to 7, right after the magic.
constexpr std::tuple kCursorHeaderFields{WireField{&CursorHeader::packetLength, 4}};
static_assert(FieldsFit(kCursorHeaderFields, kCursorHeaderSize));

}  // namespace

std::array<uint8_t, kCursorHeaderSize> EncodeCursorHeader(const CursorHeader& header) {
    std::array<uint8_t, kCursorHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicCursor);
    StoreFields(bytes, header, kCursorHeaderFields);
    return bytes;
}

common::Result<CursorHeader> DecodeCursorHeader(std::span<const uint8_t> bytes) {
    // Bytes that fail the size or magic test are refused before any field is read.
    if (auto ok = CheckHeaderBytes("cursor header", bytes, kCursorHeaderSize, kMagicCursor); !ok) {
        return common::Unexpected{ok.error()};
    }
    CursorHeader header;
    LoadFields(bytes, header, kCursorHeaderFields);
    return header;
}

common::Result<void> CheckCursorPacket(const CursorHeader& header) {
    return CheckAnnouncedLength("cursor packet length", header.packetLength, 0,
                                kMaxCursorPacketBytes);
}

common::Result<CursorHeader> ParseCursorHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeCursorHeader(bytes), CheckCursorPacket);
}

}  // namespace velmor
