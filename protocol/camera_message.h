#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/call_magics.h"

namespace velmor {

inline constexpr size_t kCameraHeaderSize = 28;

// Head of a camera picture ('CAM ') or a shared-screen picture ('SHR '); one VP8 frame
// of payloadLength bytes follows.
struct CameraHeader {
    uint32_t magic = kMagicCamera;
    uint32_t sequence = 0;
    uint64_t captureTimeUs = 0;
    uint32_t payloadLength = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // 0 from the picture's own sender; the host stamps a member's id before relaying.
    uint16_t senderId = 0;

    bool IsShare() const { return magic == kMagicShare; }
};

// Largest VP8 frame a 'CAM ' or 'SHR ' message may carry.
uint32_t MaxCameraPayload(uint32_t magic);

std::array<uint8_t, kCameraHeaderSize> EncodeCameraHeader(const CameraHeader& header);

// Header and frame in one buffer; the length field is taken from the frame, which must
// be within the message's limit.
common::Result<std::vector<uint8_t>> EncodeCameraMessage(CameraHeader header,
                                                         std::span<const uint8_t> vp8Frame);

// Reads the layout of the first 28 bytes; refuses a short buffer or another magic.
common::Result<CameraHeader> DecodeCameraHeader(std::span<const uint8_t> bytes);

// The readers' limit: a payload of 1 byte up to the message's maximum.
common::Result<void> CheckCameraPayload(const CameraHeader& header);

// Decode and check together: a header a reader may act on.
common::Result<CameraHeader> ParseCameraHeader(std::span<const uint8_t> bytes);

}  // namespace velmor
