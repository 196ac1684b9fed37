#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "capture/bgra_picture_view.h"
#include "capture/video_generation_map.h"

namespace velmor {

// Turns captured BGRA pictures into an H.264 or HEVC stream for the host's video plane,
// through libx264 (x264_stream.h) and libavcodec's libx265 (a software encoder; the name
// stays because the capture code knows its video encoder by it). Its work follows what
// changed since the picture it coded last: only changed macroblocks are converted, and
// libx264 is told which ones did not change. Output is a queue of
// complete Annex-B access units: every NAL unit behind a four-byte start code and, on
// keyframes, the parameter sets first. Each unit carries its keyframe flag, its
// presentation time in 100-nanosecond units and the capture generation of its picture.
//
// Initialize, Reset, EncodeFrame, PopNextAu, DrainOutput, SetBitrate and Flush are
// called under the owner's encoder lock; the getters, GetSequenceHeader and
// ConsumeDropFlag may be called from any thread meanwhile.
class VideoEncoder {
  public:
    // The nominal-range byte of the video configuration, in libavcodec's numbering:
    // 2 = full range (0-255), which is how pictures are coded and signalled.
    static constexpr uint8_t kNominalRange = 2;

    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Starts a new session (dropping queued output, the parameter sets and the
    // generation map). fps 0 means 60, bitrate 0 means 2,500,000 bit/s, codec 4 HEVC and
    // anything else H.264. False, not ready, for a zero size or an encoder that cannot
    // be opened.
    bool Initialize(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitsPerSecond,
                    uint8_t codec);
    // Ends the session and forgets its output; the drop flag survives.
    void Reset();

    // Submits one picture of the session's size (pts in 100-ns units; force asks for an
    // IDR) and hands out the oldest finished access unit, if any. False when nothing is
    // ready: the picture may still come out of a later call. `pixelsOwner`, when given,
    // holds pixels that never change while it is held (a captured frame's buffer): the
    // encoder keeps it, and the same pixels submitted again (a repeat of a still screen)
    // are coded from the planes already converted instead of being converted again.
    bool EncodeFrame(const BgraPictureView& picture, int64_t pts, bool forceKeyframe,
                     std::vector<uint8_t>& out, bool& keyframe, int64_t* ptsOut,
                     uint64_t generation, uint64_t* generationOut,
                     std::shared_ptr<const void> pixelsOwner = nullptr);
    // The next finished access unit; false when none or not ready.
    bool PopNextAu(std::vector<uint8_t>& out, bool& keyframe, int64_t* pts, uint64_t* generation);
    bool DrainOutput(std::vector<uint8_t>& out, bool& keyframe);
    // True once after output was lost (queue overflow or an encoder failure).
    bool ConsumeDropFlag();
    // The session's parameter sets (VPS, SPS, PPS or SPS, PPS) from its first keyframe.
    bool GetSequenceHeader(std::vector<uint8_t>& out) const;
    // Changes the average bitrate and its cap from the next picture on. False when not
    // ready, for 0, and for HEVC, whose encoder cannot change it in a running session.
    bool SetBitrate(uint32_t bitsPerSecond);
    // Always true: the configured bitrate, and mode 0 (average bitrate).
    bool QueryRateControl(uint32_t& rate, uint32_t& mode) const;
    // Collects every picture the encoder has finished.
    void Flush();

    static bool ExtractSpsPps(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
    static bool ExtractVpsSpsPps(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    bool IsReady() const { return ready_.load(std::memory_order_acquire); }
    uint8_t Codec() const { return codec_.load(std::memory_order_relaxed); }
    uint8_t NominalRange() const { return kNominalRange; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    uint32_t FrameRate() const { return frameRate_; }
    uint32_t Bitrate() const { return bitrate_.load(std::memory_order_relaxed); }
    // Pictures converted to the encoder's YUV planes since the session started.
    uint64_t PicturesConverted() const { return picturesConverted_; }
    // Pictures submitted whose access unit has not come out of the encoder yet.
    size_t QueuedFrameCount() const { return generationMap_.Size(); }
    const VideoGenerationMap& GenerationMap() const { return generationMap_; }

  private:
    struct Impl;

    bool PopReady(std::vector<uint8_t>& out, bool& keyframe, int64_t* pts, uint64_t* generation);
    // Brings the encoder's input planes to `picture`, converting only pixels other than
    // those the planes already hold.
    bool PreparePlanes(const BgraPictureView& picture, std::shared_ptr<const void> pixelsOwner);
    // Hands the planes to the codec's encoder and publishes what it finished.
    bool Submit(int64_t pts, bool forceKeyframe);
    void CollectEncoderOutput();
    void PublishUnit(const uint8_t* data, size_t size, bool keyframe, int64_t pts);
    void CacheSequenceHeader(const std::vector<uint8_t>& keyframeUnit);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t frameRate_ = 60;
    std::atomic<uint32_t> bitrate_{6'000'000};
    std::atomic<uint8_t> codec_{1};
    std::atomic<bool> ready_{false};
    // The pixels the input planes were converted from, held so they cannot change; none
    // when the planes hold nothing reusable.
    std::shared_ptr<const void> convertedPixels_;
    const uint8_t* convertedData_ = nullptr;
    uint32_t convertedStride_ = 0;
    uint64_t picturesConverted_ = 0;
    mutable Mutex sequenceHeaderMutex_;
    std::vector<uint8_t> sequenceHeader_ GUARDED_BY(sequenceHeaderMutex_);
    VideoGenerationMap generationMap_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
