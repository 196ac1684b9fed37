#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "capture/encoder_statistics.h"
#include "capture/host_stream_state.h"
#include "capture/video_encoder.h"
#include "platform/screen_source.h"

namespace velmor {

class LinkTelemetry;
class VideoBitrateAdapter;
class VideoUnitRing;
class ViewerVideoStates;

// What a viewer needs to decode the current epoch's units, read in one piece.
struct VideoStreamConfig {
    uint32_t epoch = 0;
    uint8_t codec = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> parameterSets;  // empty until the encoder's first keyframe
};

// The video plane's encoder and its feed: the encoder (none when it could not be opened),
// whether the next unit must be a keyframe (an IDR), when the last keyframe unit came
// out, when a picture was last fed, the highest capture generation encoded, the
// statistics period's counters, and whether the video plane may be used at all. It
// queues every unit the encoder hands out to the ring, rebuilds the encoder for a new
// size or codec (each rebuild a new epoch), turns its bitrate with the adapter, and keeps
// the repeat cadence: on a still screen the last picture is fed again, at a pace that
// slows down once the screen and every viewer have been still for a while.
//
// Threads: the capture queue feeds captured pictures and rebuilds the encoder; the
// capture loop feeds repeats; the upstream readers (video feedback), the capture queue
// and the capture loop turn the bitrate; the senders read the stream configuration and
// ask for keyframes; the encode loop asks for the codec; the statistics period takes the
// counters; connection threads start a fresh viewer session.
// Lock: encoderMutex_, in the capture session's chain after bitrateMutex_ and before the
// ring's auMutex_ (... -> bitrateMutex_ -> encoderMutex_ -> auMutex_). Every call that
// touches the encoder holds it for its whole length, and under it may take
// viewerVideoMutex_ and the link telemetry's ledgerMutex_ (leaves) and auMutex_ (to queue
// a unit or begin an epoch); the repeat feed's callbacks run under it too and may take
// only leaves. AdaptBitrate holds the adapter's turn (bitrateMutex_) before it. No call
// runs the ring's notify: the caller runs it once it holds no capture lock. Ready,
// Enabled, IdrOwed, FirstUnitOwed, the pictures' hold and the generation figures are
// atomics, read without the lock.
class VideoPlaneEncoder {
  public:
    // What the repeat cadence weighs beside the encoder's own state.
    struct RepeatCadence {
        float smoothedRttMs = 0;
        int64_t lastCaptureNs = 0;  // steady ns of the last deposit; 0 = never
        // The newest generation every viewer must present before the screen counts as
        // caught up; 0 when there is none.
        uint64_t caughtUpGeneration = 0;
    };
    // What the repeat path asks of the rest of the session under the encoder lock.
    struct RepeatFeed {
        std::function<uint32_t(int64_t nowNs)> intervalMs;
        // The newest captured picture; no pixels when there is none.
        std::function<platform::ScreenFrame()> picture;
        // The capture generation to stamp the repeated picture with.
        std::function<uint64_t(int64_t nowNs)> generation;
    };

    // `stream` gives the stream profile and the LAN-only flag its cadences follow.
    VideoPlaneEncoder(VideoUnitRing& units, ViewerVideoStates& viewers,
                      VideoBitrateAdapter& bitrate, LinkTelemetry& telemetry,
                      HostStreamState& stream);

    // Encoder rebuilds.
    // Opens a new encoder in the negotiated codec (H.264 when HEVC cannot be opened) and
    // begins a new epoch; without one the video plane runs without an encoder.
    void Open(uint32_t width, uint32_t height);
    // Begins a new epoch and restarts an open encoder in H.264 at a new size.
    void Resize(uint32_t width, uint32_t height);
    // After a resize: an encoder that could not take the new size is closed and the video
    // plane disabled.
    void CloseUnlessReady(uint32_t width, uint32_t height);
    // Rebuilds the encoder when the viewers' negotiated codec changed; false when it did
    // not, or the encoder could not be rebuilt (it is then closed and the video plane
    // disabled). On a switch it begins a new epoch, owes an IDR and runs `onNewEpoch`
    // under the lock before it logs the switch.
    bool FollowNegotiatedCodec(const std::function<void()>& onNewEpoch);
    // Closes the encoder: the video plane runs without one until the next Open.
    void Close();

    // An encoder is open and ready.
    bool Ready() const { return ready_.load() != 0; }
    // Whether the video plane may be used; it is turned off for good when a rebuild fails.
    bool Enabled() const { return enabled_.load() != 0; }
    bool RunsHevc();
    // False when no encoder runs; the configuration is read with the epoch, so it always
    // belongs to the units that follow.
    bool ReadStreamConfig(VideoStreamConfig& out);

    // Keyframes. A keyframe unit coming out of the encoder clears the debt.
    bool IdrOwed() const { return idrOwed_.load() != 0; }
    // A freshly opened encoder has coded nothing yet: its first unit, a keyframe, is to
    // come from the first picture, so a viewer gets the stream's configuration with it
    // ahead of the exact tiles that follow.
    bool FirstUnitOwed() const { return firstUnitOwed_.load() != 0; }
    void OweIdr() { idrOwed_ = 1; }
    // A request for a keyframe (a viewer's, or a sender's waiting for one): owes an IDR
    // unless a keyframe unit came out less than 500 ms ago.
    void RequestKeyframe(int64_t nowNs);

    // The captured pictures' feed, on the capture queue.
    // Whether the feed interval of the stream profile has passed since the last picture.
    bool FeedDue(int64_t nowNs);
    // Feeds the picture unless the repeat path fed one within the interval; true when an
    // access unit was queued.
    bool EncodeCaptured(const platform::ScreenFrame& picture, uint64_t captureTimeUs,
                        uint64_t generation);

    // The repeat cadence, on the capture loop: the interval between repeats in ms, 0 to
    // stop repeating.
    uint32_t RepeatIntervalMs(int64_t nowNs, const RepeatCadence& cadence) const;
    // The interval the repeat path keeps under the current stream profile: the automatic
    // profile repeats at most every 33 ms; a stop (0) stays a stop under every profile.
    uint32_t PacedRepeatIntervalMs(uint32_t intervalMs) const;
    // Whether `intervalMs` has passed since the last picture was fed (or none was).
    bool RepeatDue(int64_t nowNs, uint32_t intervalMs) const;
    // Feeds the newest picture again when its interval has passed; true when the encoder
    // delivered a unit, which is then queued.
    bool EncodeRepeat(int64_t nowNs, const RepeatFeed& feed);

    // The bitrate. A turn of the adaptation (every 500 ms at most) and the viewers' stall
    // watch: a stall owes an IDR and forgets the path's figures.
    void AdaptBitrate(uint32_t width, uint32_t height);
    // A fresh viewer session starts at `bitrate`.
    void StartAt(uint32_t bitrate);

    // The statistics period's encoder figures; the counters start over.
    void TakePeriodFigures(VideoPeriodFigures& out);
    uint32_t FramesEncodedInPeriod() const;
    uint64_t HighestEncodedGeneration() const { return highestEncodedGeneration_.load(); }
    // Units that carried no capture generation.
    uint64_t UnnumberedUnits() const { return unnumberedAuCount_.load(); }

    // The colour-conversion failure latch: true once after a failure was latched.
    bool ClearConversionFailure();

    // While held, no picture reaches the encoder and no unit comes out, as when the
    // encoder is slow to restart; released, the repeat path codes the newest picture.
    // For tests of what a viewer gets before a new epoch's first unit.
    void HoldPictures(bool held) { picturesHeld_ = held ? 1 : 0; }

  private:
    bool Initialize(uint32_t width, uint32_t height, uint32_t fps, uint8_t codec)
        REQUIRES(encoderMutex_);
    // Initialize at the current size in `codec`, or in H.264 when HEVC cannot be opened
    // (the viewers then fall back too).
    bool InitializeWithFallback(uint32_t fps, uint8_t codec, const char* fallbackWarning)
        REQUIRES(encoderMutex_);
    void Discard() REQUIRES(encoderMutex_);
    bool FeedIntervalElapsed(int64_t nowNs) const REQUIRES(encoderMutex_);
    // Queues what the encoder returned and everything still waiting in it. `fallback`
    // stands in for a unit without a generation.
    void QueueUnits(std::vector<uint8_t>&& firstUnit, bool keyframe, int64_t pts,
                    uint64_t generation, uint64_t fallback) REQUIRES(encoderMutex_);
    void QueueUnit(std::vector<uint8_t>&& unit, bool keyframe, int64_t pts, uint64_t generation,
                   uint64_t fallback) REQUIRES(encoderMutex_);

    VideoUnitRing& units_;
    ViewerVideoStates& viewers_;
    VideoBitrateAdapter& bitrate_;
    LinkTelemetry& telemetry_;
    HostStreamState& stream_;

    mutable Mutex encoderMutex_;
    std::unique_ptr<VideoEncoder> encoder_ GUARDED_BY(encoderMutex_);
    // The size the encoder was last opened or restarted at.
    uint32_t width_ GUARDED_BY(encoderMutex_) = 0;
    uint32_t height_ GUARDED_BY(encoderMutex_) = 0;
    std::atomic<uint8_t> ready_{0};
    std::atomic<uint8_t> enabled_{1};
    std::atomic<uint8_t> idrOwed_{0};
    std::atomic<uint8_t> firstUnitOwed_{0};
    std::atomic<int64_t> lastKeyframeUnitTime_{0};  // steady ns
    std::atomic<uint8_t> conversionFailed_{0};
    std::atomic<uint8_t> picturesHeld_{0};
    int64_t lastEncodeTime_ GUARDED_BY(encoderMutex_) = 0;  // steady ns
    std::atomic<uint64_t> highestEncodedGeneration_{0};
    std::atomic<uint64_t> unnumberedAuCount_{0};
    uint32_t framesEncoded_ GUARDED_BY(encoderMutex_) = 0;
    uint32_t keyframesEncoded_ GUARDED_BY(encoderMutex_) = 0;
    uint64_t bytesEncoded_ GUARDED_BY(encoderMutex_) = 0;
    uint64_t encodeMicros_ GUARDED_BY(encoderMutex_) = 0;
};

}  // namespace velmor
