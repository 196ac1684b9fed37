#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace velmor::codec {

struct Vp8EncoderConfig {
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t bitrateKbps = 4000;  // 0 means 4000
    uint32_t frameRate = 60;      // 0 means 60
    int cpuUsed = 8;
    // 0 means the hardware thread count, at least 2 and at most 8.
    int threads = 4;
    // libvpx rate control: 0 VBR, 1 CBR, 2 CQ, 3 Q.
    uint8_t endUsage = 1;
    // 1 or more pins the quantizer to min(value, 63).
    int fixedQuantizer = 0;
};

struct Vp8EncodedFrame {
    // A view into the encoder's output buffer, valid until its next encode,
    // Initialize or Reset: callers copy what they keep.
    std::span<const uint8_t> bytes;
    bool keyframe = false;
    uint64_t presentationIndex = 0;
};

// libvpx's VP8 encoder with a fixed real-time set-up: one pass, no lag, eight token
// partitions, no static threshold, no noise reduction, sharpness 7, no ARNR, a
// keyframe at least every 300 frames. Fed full-range (J420) pictures. Not thread-safe.
class Vp8VideoEncoder {
  public:
    Vp8VideoEncoder();
    ~Vp8VideoEncoder();
    Vp8VideoEncoder(const Vp8VideoEncoder&) = delete;
    Vp8VideoEncoder& operator=(const Vp8VideoEncoder&) = delete;

    // May be called again to reconfigure; the first frame after it is a keyframe.
    common::Result<void> Initialize(const Vp8EncoderConfig& config);
    // `bgra` must cover the configured height rows of the configured width at `stride`.
    common::Result<Vp8EncodedFrame> EncodeRgba(const uint8_t* bgra, int stride, bool forceKeyframe);
    common::Result<void> SetQuantizer(int quantizer);
    common::Result<void> SetBitrate(uint32_t kbps);
    void RequestKeyframe();
    void Reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The thread count a codec gets when asked for 0: the hardware's, within 2 to 8.
int DefaultCodecThreads();

}  // namespace velmor::codec
