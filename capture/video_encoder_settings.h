#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

struct AVCodecContext;

namespace velmor {

// VideoCodecId values; any other requested value means H.264.
inline constexpr uint8_t kVideoCodecH264 = 1;
inline constexpr uint8_t kVideoCodecHevc = 4;

// Presentation times of video are 100-nanosecond units.
inline constexpr int64_t kVideoPtsPerSecond = 10'000'000;

// 4 stays HEVC, everything else becomes H.264.
uint8_t NormalizeVideoCodec(uint8_t requested);
// "H.264" or "HEVC/H.265".
const char* VideoCodecLabel(uint8_t codec);
// The libavcodec encoder that runs the codec: "libx264" or "libx265".
const char* VideoEncoderName(uint8_t codec);

// libavcodec's text for a negative status.
std::string AvErrorText(int status);

// The hard one-second cap that rides on the average bitrate: 1.2 times the average byte
// rate (450,000 bytes for 3,000,000 bit/s).
uint32_t DataRateLimitBytes(uint32_t bitsPerSecond);

struct AvCodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;

// libx264's speed preset and threads, chosen by measurement (bench/video_encoder_bench.cpp's
// settings rows): at the video plane's bitrate "ultrafast" costs a quarter less CPU than
// "superfast" on desktop content and full motion alike, at the same bytes, with text and
// still screens as sharp and full motion a little softer (which the exact tiles refine
// afterwards). libx264's own count of slice threads gives the shortest encode.
inline constexpr const char* kH264Preset = "ultrafast";
inline constexpr int kH264Threads = 0;

struct RealTimeEncoderConfig {
    uint32_t codedWidth = 0;   // even
    uint32_t codedHeight = 0;  // even
    uint32_t fps = 60;
    uint32_t bitsPerSecond = 0;
    uint8_t codec = kVideoCodecH264;
    // H.264 only: the preset, and the slice threads (0: libx264's choice for this machine).
    const char* h264Preset = kH264Preset;
    int h264Threads = kH264Threads;
};

// Opens the codec's encoder tuned for interactive screen video: real time, no B-frames
// or reordering, no frame delay, average bitrate under a one-second cap, a keyframe at
// least every fps x 4 frames, forced keyframes coded as IDR, full-range YUV 4:2:0 input
// (signalled in the stream), time base 100 ns.
common::Result<AvCodecContextPtr> OpenRealTimeEncoder(const RealTimeEncoderConfig& config);

// Average bitrate plus the one-second cap as maximum rate and buffer. libx264 takes the
// new values at its next picture; libx265 only when opened.
void ApplyRateControl(AVCodecContext& context, uint32_t bitsPerSecond);

}  // namespace velmor
