/*
 * Builds VP8 test data for camera traffic: a stream of encoded frames drawing a participant's
 * pattern from a chosen picture index on, and a camera message header sized for one such frame.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "media/vp8_encoder.h"
#include "platform/memory/participant_pattern.h"
#include "protocol/camera_message.h"

namespace velmor::test {

// VP8 frames of pictures that show `participantId` from its picture `firstFrame` on, the
// first a keyframe.
inline std::vector<std::vector<uint8_t>> ParticipantStream(uint16_t participantId, int width,
                                                           int height, int frames,
                                                           int firstFrame = 0) {
    codec::Vp8VideoEncoder encoder;
    codec::Vp8EncoderConfig config;
    config.width = width;
    config.height = height;
    config.bitrateKbps = 1000;
    config.cpuUsed = 4;
    config.threads = 2;
    std::vector<std::vector<uint8_t>> stream;
    // A failed Initialize returns an empty stream.
    if (!encoder.Initialize(config)) {
        return stream;
    }
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    // Patterns are drawn for frames firstFrame onwards, but the encoder is fresh, so the first
    // frame is still a keyframe.
    for (int frame = firstFrame; frame < firstFrame + frames; ++frame) {
        platform::DrawParticipantPattern(participantId, frame, picture.data(), width, height);
        auto encoded = encoder.EncodeRgba(picture.data(), width * 4, false);
        if (!encoded) {
            // A single failed encode discards the frames already made and returns nothing.
            return {};
        }
        stream.emplace_back(encoded->bytes.begin(), encoded->bytes.end());
    }
    return stream;
}

inline CameraHeader PictureHeader(uint16_t senderId, int width, int height, size_t length,
                                  uint32_t magic = kMagicCamera) {
    CameraHeader header;
    header.magic = magic;
    header.senderId = senderId;
    // Sizes above 65535 wrap in these 16-bit casts, and the length is cut to 32 bits.
    header.width = static_cast<uint16_t>(width);
    header.height = static_cast<uint16_t>(height);
    header.payloadLength = static_cast<uint32_t>(length);
    return header;
}

}  // namespace velmor::test
