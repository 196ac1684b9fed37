#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kVideoConfigHeaderSize = 22;
inline constexpr size_t kVideoFrameHeaderSize = 32;
inline constexpr size_t kVideoFeedbackHeaderSize = 16;
inline constexpr uint32_t kMaxVideoAccessUnitBytes = 64u << 20;
inline constexpr uint8_t kVideoConfigCodecHevc = 4;
inline constexpr uint8_t kVideoConfigCodecH264 = 1;

// "VCFG": the parameter sets of the video encoder (Annex-B with start codes:
// VPS, SPS and PPS for HEVC, SPS and PPS for H.264) follow.
struct VideoConfigHeader {
    uint32_t epoch = 0;
    // 4 HEVC; any other value is read as H.264.
    uint8_t codec = kVideoConfigCodecH264;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t parameterSetsLength = 0;
    uint8_t rangeFlag = 0;

    bool IsHevc() const { return codec == kVideoConfigCodecHevc; }
};

// "VFRM": one access unit in Annex-B form follows.
struct VideoFrameHeader {
    // The epoch of the last "VCFG" sent on the connection.
    uint32_t epoch = 0;
    // 1 for the connection's first "VFRM", then one more per message.
    uint32_t sequence = 0;
    uint32_t accessUnitLength = 0;
    uint64_t presentationTime100ns = 0;
    bool keyFrame = false;
    // Low 32 bits of the picture's capture sequence.
    uint32_t generation = 0;
};

// "VFBK": the viewer's decode progress and key-frame requests; nothing follows.
struct VideoFeedbackHeader {
    uint32_t epoch = 0;
    uint32_t lastDecodedSequence = 0;
    bool keyFrameRequested = false;
};

std::array<uint8_t, kVideoConfigHeaderSize> EncodeVideoConfigHeader(
    const VideoConfigHeader& header);
// Header and parameter sets in one buffer; refuses parameter sets over 65535 bytes.
common::Result<std::vector<uint8_t>> EncodeVideoConfigMessage(
    VideoConfigHeader header, std::span<const uint8_t> parameterSets);
common::Result<VideoConfigHeader> DecodeVideoConfigHeader(std::span<const uint8_t> bytes);

std::array<uint8_t, kVideoFrameHeaderSize> EncodeVideoFrameHeader(const VideoFrameHeader& header);
// Header and access unit in one buffer; refuses an access unit over 64 MiB.
common::Result<std::vector<uint8_t>> EncodeVideoFrameMessage(VideoFrameHeader header,
                                                             std::span<const uint8_t> accessUnit);
common::Result<VideoFrameHeader> DecodeVideoFrameHeader(std::span<const uint8_t> bytes);
// The viewer's limit: at most 64 MiB (an empty access unit is read and ignored).
common::Result<void> CheckVideoAccessUnit(const VideoFrameHeader& header);
common::Result<VideoFrameHeader> ParseVideoFrameHeader(std::span<const uint8_t> bytes);

std::array<uint8_t, kVideoFeedbackHeaderSize> EncodeVideoFeedback(
    const VideoFeedbackHeader& header);
common::Result<VideoFeedbackHeader> DecodeVideoFeedback(std::span<const uint8_t> bytes);

}  // namespace velmor
