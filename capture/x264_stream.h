#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "capture/video_encoder_settings.h"

namespace velmor {

// One picture for libx264: full-range YUV 4:2:0 planes of the coded size, and, when the
// planes were brought up from the picture coded last, one byte per 16x16 macroblock (row
// after row) that is non-zero where nothing changed since that picture.
struct X264Input {
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    const uint8_t* unchangedMacroblocks = nullptr;
};

struct X264Output {
    std::vector<uint8_t> bytes;  // Annex-B, as libx264 wrote it
    bool keyframe = false;
    int64_t pts = 0;
};

// The video plane's H.264 encoder, libx264 called directly with the settings of
// OpenRealTimeEncoder, so that each picture can say which macroblocks did not change:
// libx264 then skips them without analysing them, and an unchanged screen costs almost
// nothing to code. Keyframes come only when asked for: every viewer that needs one (a
// join, a loss, a stalled decoder, a new epoch) asks, so a periodic one would serve
// nobody. Not thread-safe: its owner calls it under one lock.
class X264Stream {
  public:
    static common::Result<std::unique_ptr<X264Stream>> Open(const RealTimeEncoderConfig& config);
    ~X264Stream();
    X264Stream(const X264Stream&) = delete;
    X264Stream& operator=(const X264Stream&) = delete;

    // Codes one picture (pts in 100-ns units; idr asks for an IDR). False when libx264
    // failed; otherwise `out` holds the unit, or nothing when none came out.
    bool Encode(const X264Input& picture, int64_t pts, bool idr, std::optional<X264Output>& out);
    // Average bitrate and its one-second cap, from the next picture on.
    void SetBitrate(uint32_t bitsPerSecond);
    // The average bitrate libx264 runs at, in bit/s.
    int64_t EffectiveBitrate() const;

  private:
    struct State;
    explicit X264Stream(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace velmor
