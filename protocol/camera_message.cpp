#include "protocol/camera_message.h"

namespace velmor {

uint32_t MaxCameraPayload(uint32_t magic) {
    return magic == kMagicShare ? kMaxSharePayloadBytes : kMaxCameraPayloadBytes;
}

std::array<uint8_t, kCameraHeaderSize> EncodeCameraHeader(const CameraHeader& header) {
    std::array<uint8_t, kCameraHeaderSize> bytes{};
    StoreU32(bytes, 0, header.magic);
    StoreU32(bytes, 4, header.sequence);
    StoreU64(bytes, 8, header.captureTimeUs);
    StoreU32(bytes, 16, header.payloadLength);
    StoreU16(bytes, 20, header.width);
    StoreU16(bytes, 22, header.height);
    StoreU16(bytes, 24, header.senderId);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeCameraMessage(CameraHeader header,
                                                         std::span<const uint8_t> vp8Frame) {
    if (auto fits = CheckAnnouncedLength("camera frame length", vp8Frame.size(), 1,
                                         MaxCameraPayload(header.magic));
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.payloadLength = static_cast<uint32_t>(vp8Frame.size());
    return JoinHeaderAndPayload(EncodeCameraHeader(header), vp8Frame);
}

common::Result<CameraHeader> DecodeCameraHeader(std::span<const uint8_t> bytes) {
    const uint32_t magic = bytes.size() >= 4 ? LoadU32(bytes, 0) : 0;
    const uint32_t expected = magic == kMagicShare ? kMagicShare : kMagicCamera;
    if (auto ok = CheckHeaderBytes("camera header", bytes, kCameraHeaderSize, expected); !ok) {
        return common::Unexpected{ok.error()};
    }
    CameraHeader header;
    header.magic = magic;
    header.sequence = LoadU32(bytes, 4);
    header.captureTimeUs = LoadU64(bytes, 8);
    header.payloadLength = LoadU32(bytes, 16);
    header.width = LoadU16(bytes, 20);
    header.height = LoadU16(bytes, 22);
    header.senderId = LoadU16(bytes, 24);
    return header;
}

common::Result<void> CheckCameraPayload(const CameraHeader& header) {
    return CheckAnnouncedLength(header.IsShare() ? "share payload length" : "camera payload length",
                                header.payloadLength, 1, MaxCameraPayload(header.magic));
}

common::Result<CameraHeader> ParseCameraHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeCameraHeader(bytes), CheckCameraPayload);
}

}  // namespace velmor
