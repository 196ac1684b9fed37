/*
 * Encodes and reads the 28-byte head shared by camera and shared-screen pictures, using one field
 * table that includes the magic. The magic also picks the payload limit: 2097152 bytes for 'SHR '
 * and 524288 bytes otherwise. EncodeCameraMessage sets the length from the VP8 frame.
 * ParseCameraHeader decodes first and then checks the announced length against the limit for that
 * magic.
 */
#include "protocol/camera_message.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// width and height take two bytes each at 20 and 22, and senderId sits at 24. Bytes 26 and 27 are
// never written and stay zero.
constexpr std::tuple kCameraHeaderFields{
    WireField{&CameraHeader::magic, 0},         WireField{&CameraHeader::sequence, 4},
    WireField{&CameraHeader::captureTimeUs, 8}, WireField{&CameraHeader::payloadLength, 16},
    WireField{&CameraHeader::width, 20},        WireField{&CameraHeader::height, 22},
    WireField{&CameraHeader::senderId, 24},
};
static_assert(FieldsFit(kCameraHeaderFields, kCameraHeaderSize));

}  // namespace

uint32_t MaxCameraPayload(uint32_t magic) {
    // Every magic other than 'SHR ' gets the camera limit, unknown ones included.
    return magic == kMagicShare ? kMaxSharePayloadBytes : kMaxCameraPayloadBytes;
}

std::array<uint8_t, kCameraHeaderSize> EncodeCameraHeader(const CameraHeader& header) {
    std::array<uint8_t, kCameraHeaderSize> bytes{};
    StoreFields(bytes, header, kCameraHeaderFields);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeCameraMessage(CameraHeader header,
                                                         std::span<const uint8_t> vp8Frame) {
    // The limit comes from header.magic, so the magic must be set before this call. A 1000000-byte
    // frame passes as 'SHR ' but is refused as 'CAM '.
    if (auto fits = CheckAnnouncedLength("camera frame length", vp8Frame.size(), 1,
                                         MaxCameraPayload(header.magic));
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.payloadLength = static_cast<uint32_t>(vp8Frame.size());
    return JoinHeaderAndPayload(EncodeCameraHeader(header), vp8Frame);
}

common::Result<CameraHeader> DecodeCameraHeader(std::span<const uint8_t> bytes) {
    // A buffer under four bytes reads as magic 0 and is checked against 'CAM ', which reports it
    // as short. 'SHR ' is expected only when the buffer carries it.
    const uint32_t magic = bytes.size() >= 4 ? LoadU32(bytes, 0) : 0;
    const uint32_t expected = magic == kMagicShare ? kMagicShare : kMagicCamera;
    if (auto ok = CheckHeaderBytes("camera header", bytes, kCameraHeaderSize, expected); !ok) {
        return common::Unexpected{ok.error()};
    }
    CameraHeader header;
    LoadFields(bytes, header, kCameraHeaderFields);
    return header;
}

common::Result<void> CheckCameraPayload(const CameraHeader& header) {
    // The two kinds of picture differ only in the error text and the upper bound.
    return CheckAnnouncedLength(header.IsShare() ? "share payload length" : "camera payload length",
                                header.payloadLength, 1, MaxCameraPayload(header.magic));
}

common::Result<CameraHeader> ParseCameraHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeCameraHeader(bytes), CheckCameraPayload);
}

}  // namespace velmor
