#include "protocol/video_messages.h"

#include <limits>

namespace velmor {

namespace {

// Constant fields of every configuration this host writes; readers ignore them.
constexpr uint16_t kConfigFrameRateField = 60;
constexpr uint16_t kConfigOneField = 1;

}  // namespace

std::array<uint8_t, kVideoConfigHeaderSize> EncodeVideoConfigHeader(
    const VideoConfigHeader& header) {
    std::array<uint8_t, kVideoConfigHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoConfig);
    StoreU32(bytes, 4, header.epoch);
    bytes[8] = header.codec;
    StoreU16(bytes, 10, header.width);
    StoreU16(bytes, 12, header.height);
    StoreU16(bytes, 14, kConfigFrameRateField);
    StoreU16(bytes, 16, kConfigOneField);
    StoreU16(bytes, 18, header.parameterSetsLength);
    bytes[20] = header.rangeFlag;
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeVideoConfigMessage(
    VideoConfigHeader header, std::span<const uint8_t> parameterSets) {
    if (auto fits = CheckAnnouncedLength("parameter sets length", parameterSets.size(), 0,
                                         std::numeric_limits<uint16_t>::max());
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.parameterSetsLength = static_cast<uint16_t>(parameterSets.size());
    return JoinHeaderAndPayload(EncodeVideoConfigHeader(header), parameterSets);
}

common::Result<VideoConfigHeader> DecodeVideoConfigHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("video configuration header", bytes, kVideoConfigHeaderSize,
                                   kMagicVideoConfig);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoConfigHeader header;
    header.epoch = LoadU32(bytes, 4);
    header.codec = bytes[8];
    header.width = LoadU16(bytes, 10);
    header.height = LoadU16(bytes, 12);
    header.parameterSetsLength = LoadU16(bytes, 18);
    header.rangeFlag = bytes[20];
    return header;
}

std::array<uint8_t, kVideoFrameHeaderSize> EncodeVideoFrameHeader(const VideoFrameHeader& header) {
    std::array<uint8_t, kVideoFrameHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoFrame);
    StoreU32(bytes, 4, header.epoch);
    StoreU32(bytes, 8, header.sequence);
    StoreU32(bytes, 12, header.accessUnitLength);
    StoreU64(bytes, 16, header.presentationTime100ns);
    bytes[24] = header.keyFrame ? 1 : 0;
    StoreU32(bytes, 28, header.generation);
    return bytes;
}

common::Result<std::vector<uint8_t>> EncodeVideoFrameMessage(VideoFrameHeader header,
                                                             std::span<const uint8_t> accessUnit) {
    if (auto fits = CheckAnnouncedLength("access unit length", accessUnit.size(), 0,
                                         kMaxVideoAccessUnitBytes);
        !fits) {
        return common::Unexpected{fits.error()};
    }
    header.accessUnitLength = static_cast<uint32_t>(accessUnit.size());
    return JoinHeaderAndPayload(EncodeVideoFrameHeader(header), accessUnit);
}

common::Result<VideoFrameHeader> DecodeVideoFrameHeader(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("video frame header", bytes, kVideoFrameHeaderSize, kMagicVideoFrame);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoFrameHeader header;
    header.epoch = LoadU32(bytes, 4);
    header.sequence = LoadU32(bytes, 8);
    header.accessUnitLength = LoadU32(bytes, 12);
    header.presentationTime100ns = LoadU64(bytes, 16);
    // Only bit 0 says key frame.
    header.keyFrame = (bytes[24] & 1) != 0;
    header.generation = LoadU32(bytes, 28);
    return header;
}

common::Result<void> CheckVideoAccessUnit(const VideoFrameHeader& header) {
    return CheckAnnouncedLength("access unit length", header.accessUnitLength, 0,
                                kMaxVideoAccessUnitBytes);
}

common::Result<VideoFrameHeader> ParseVideoFrameHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeVideoFrameHeader(bytes), CheckVideoAccessUnit);
}

std::array<uint8_t, kVideoFeedbackHeaderSize> EncodeVideoFeedback(
    const VideoFeedbackHeader& header) {
    std::array<uint8_t, kVideoFeedbackHeaderSize> bytes{};
    StoreU32(bytes, 0, kMagicVideoFeedback);
    StoreU32(bytes, 4, header.epoch);
    StoreU32(bytes, 8, header.lastDecodedSequence);
    bytes[12] = header.keyFrameRequested ? 1 : 0;
    return bytes;
}

common::Result<VideoFeedbackHeader> DecodeVideoFeedback(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("video feedback", bytes, kVideoFeedbackHeaderSize,
                                   kMagicVideoFeedback);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    VideoFeedbackHeader header;
    header.epoch = LoadU32(bytes, 4);
    header.lastDecodedSequence = LoadU32(bytes, 8);
    header.keyFrameRequested = bytes[12] != 0;
    return header;
}

}  // namespace velmor
