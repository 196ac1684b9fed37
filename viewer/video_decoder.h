#pragma once

// Decodes the host's video plane (H.264 or HEVC access units in Annex-B form) with
// libavcodec's software decoders in low-delay mode and delivers its pictures as packed
// BGRA, with the capture generation its access unit carried, to a frame sink: every
// picture but one decoded while a later access unit already waits, which replaces it,
// unless no picture was delivered for half a second.
// Configure and Decode run on the session's receive thread and only hand the work on:
// the access units are decoded, in order, on the decoder's own thread, which calls the
// sink. That thread is joined when the decoder is destroyed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "viewer/viewer_log_rates.h"

namespace velmor {

class VideoDecoder {
  public:
    using FrameSink = std::function<void(const uint8_t* bgra, uint32_t width, uint32_t height,
                                         uint64_t generation)>;

    static constexpr uint8_t kCodecH264 = 1;
    static constexpr uint8_t kCodecHevc = 4;

    // Counts its failures and logs its first picture's layout in `logRates`, which
    // outlives it.
    explicit VideoDecoder(ViewerLogRates& logRates);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Whether the codec is decoded in hardware: never here, every codec decodes in
    // software, so the viewer never asks the host for HEVC.
    static bool SupportsHardwareCodec(uint8_t codec);

    void SetFrameSink(FrameSink sink);
    // False for a codec other than 1 and 4, or one this machine cannot decode at all.
    bool Configure(uint8_t codec, const uint8_t* parameterSets, size_t length, uint16_t width,
                   uint16_t height, uint32_t epoch);
    // True when the access unit was accepted: submitted, or carrying only parameter sets.
    // False also when an earlier unit failed on the decode thread since the last call, so
    // the caller asks for a keyframe.
    bool Decode(const uint8_t* accessUnit, size_t length, bool keyframe, uint64_t generation);
    // Waits up to `maxWait` until every unit submitted so far is decoded and its picture
    // delivered; true when it is.
    bool WaitUntilDecoded(std::chrono::milliseconds maxWait);

    uint64_t FramesDecoded() const;
    uint64_t DecodeErrors() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
