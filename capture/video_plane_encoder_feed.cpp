/*
 * Paces pictures into the video encoder and queues what comes out. Captured pictures enter through
 * EncodeCaptured no closer together than the stream profile's feed interval. On a still screen the
 * capture loop takes a cadence from RepeatIntervalMs, and EncodeRepeat re-codes the newest picture
 * once the paced interval has passed since lastEncodeTime_, a stamp both paths share. Every unit
 * goes through QueueUnits, which also drains units still waiting in the encoder.
 */
#include <algorithm>

#include "base/atomic_raise.h"
#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/stream_profile_policy.h"
#include "capture/time_units.h"
#include "capture/video_plane_encoder.h"
#include "capture/video_unit_ring.h"
#include "capture/viewer_video_states.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint32_t kSlowCadenceMs = 66;
constexpr uint32_t kHalfCadenceMs = 33;
constexpr uint32_t kFullCadenceMs = 16;
constexpr int64_t kStaticAfterNs = 1000 * kNsPerMs;
constexpr int64_t kIdleAfterNs = 4000 * kNsPerMs;

// The shortest time between two pictures fed to the video encoder under the current
// stream profile; the automatic profile feeds at most 30 a second.
int64_t VideoFeedIntervalNs(const HostStreamState& stream) {
    const int32_t profile = stream.profile.load();
    uint32_t rate = CreateStreamProfilePolicy(profile, stream.lanOnly)->GetTargetFps();
    if (profile == 0) {
        rate = std::min<uint32_t>(rate, 30);
    }
    rate = std::max<uint32_t>(rate, 1);
    // Integer steps: a rate of 30 gives 1,000,000 / 30 = 33,333 us, then 33,333,000 ns. Raising
    // the rate to at least 1 keeps a zero target from dividing by zero.
    return static_cast<int64_t>(1'000'000 / rate) * 1000;
}

BgraPictureView ViewOf(const platform::ScreenFrame& frame) {
    return {frame.Data(), static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
            static_cast<uint32_t>(frame.stride)};
}

// Profiles 3 and 2 fix the cadence at 66 and 33 ms, and any other profile except 0 uses 16 ms.
// Only profile 0 looks at the path figures.
uint32_t BaseRepeatIntervalMs(int32_t profile, float smoothedRttMs, bool lanOnly,
                              const analysis::AdaptiveQualityController& quality) {
    switch (profile) {
        case 3:
            return kSlowCadenceMs;
        case 2:
            return kHalfCadenceMs;
        case 0:
            break;
        default:
            return kFullCadenceMs;
    }
    const float queueDelayMs = quality.QueueDelayMs();
    // Checks run from worst to best: a 50 ms queue delay without any congestion flag gives 33 ms,
    // and a 90 ms delay gives 66 ms.
    if (quality.Severe() || queueDelayMs >= 80) {
        return kSlowCadenceMs;
    }
    if (quality.Congested() || queueDelayMs >= 40 || smoothedRttMs > 60) {
        return kHalfCadenceMs;
    }
    // With no round-trip measurement yet (0), a link not marked LAN-only stays at 33 ms.
    if (smoothedRttMs == 0 && !lanOnly) {
        return kHalfCadenceMs;
    }
    return kFullCadenceMs;
}

}  // namespace

bool VideoPlaneEncoder::FeedIntervalElapsed(int64_t nowNs) const {
    return lastEncodeTime_ == 0 || nowNs - lastEncodeTime_ >= VideoFeedIntervalNs(stream_);
}

bool VideoPlaneEncoder::FeedDue(int64_t nowNs) {
    MutexLock lock(encoderMutex_);
    return FeedIntervalElapsed(nowNs);
}

bool VideoPlaneEncoder::EncodeCaptured(const platform::ScreenFrame& picture, uint64_t captureTimeUs,
                                       uint64_t generation) {
    MutexLock lock(encoderMutex_);
    const int64_t now = platform::SteadyNowNs();
    // An early return leaves lastEncodeTime_ untouched, so a skipped picture does not move the
    // interval.
    if (!encoder_ || picturesHeld_.load() != 0 || !FeedIntervalElapsed(now)) {
        return false;
    }
    lastEncodeTime_ = now;
    bool queued = false;
    std::vector<uint8_t> unit;
    bool keyframe = false;
    int64_t pts = 0;
    uint64_t unitGeneration = 0;
    // The capture time in microseconds times 10 becomes the 100 ns presentation time; for example,
    // 1,500 us becomes 15,000.
    if (encoder_->EncodeFrame(ViewOf(picture), static_cast<int64_t>(captureTimeUs) * 10,
                              idrOwed_.load() != 0, unit, keyframe, &pts, generation,
                              &unitGeneration, picture.pixels)) {
        QueueUnits(std::move(unit), keyframe, pts, unitGeneration, generation);
        queued = true;
    }
    if (encoder_->ConsumeDropFlag()) {
        common::Logger::GetCoreLogger()->warn(
            "[GPU-ENC] Output queue overflowed - forcing a keyframe to repair the viewer's "
            "reference chain.");
        idrOwed_ = 1;
    }
    return queued;
}

void VideoPlaneEncoder::QueueUnits(std::vector<uint8_t>&& firstUnit, bool keyframe, int64_t pts,
                                   uint64_t generation, uint64_t fallback) {
    QueueUnit(std::move(firstUnit), keyframe, pts, generation, fallback);
    std::vector<uint8_t> unit;
    // Every unit still held by the encoder follows the first, each with its own keyframe flag,
    // time and generation. The vector is reset after each move so the next pop starts from an
    // empty one.
    while (encoder_->PopNextAu(unit, keyframe, &pts, &generation)) {
        QueueUnit(std::move(unit), keyframe, pts, generation, fallback);
        unit = {};
    }
}

void VideoPlaneEncoder::QueueUnit(std::vector<uint8_t>&& unit, bool keyframe, int64_t pts,
                                  uint64_t generation, uint64_t fallback) {
    if (keyframe) {
        idrOwed_ = 0;
        lastKeyframeUnitTime_ = platform::SteadyNowNs();
    }
    firstUnitOwed_ = 0;
    // A unit without its own generation takes the fed picture's. Only when both are 0 is it
    // counted as unnumbered.
    const uint64_t unitGeneration = generation != 0 ? generation : fallback;
    if (unitGeneration != 0) {
        AtomicRaise(highestEncodedGeneration_, unitGeneration);
    } else {
        ++unnumberedAuCount_;
    }
    units_.Queue(std::move(unit), keyframe, pts, unitGeneration);
}

uint32_t VideoPlaneEncoder::RepeatIntervalMs(int64_t nowNs, const RepeatCadence& cadence) const {
    const uint32_t base = BaseRepeatIntervalMs(stream_.profile.load(), cadence.smoothedRttMs,
                                               stream_.lanOnly.load(), stream_.quality);
    // The base cadence stands while an IDR is owed, until 1 s after the last deposit, and while
    // any viewer is behind the caught-up generation.
    if (idrOwed_.load() != 0) {
        return base;
    }
    const int64_t lastCapture = cadence.lastCaptureNs;
    if (lastCapture == 0 || nowNs - lastCapture < kStaticAfterNs) {
        return base;
    }
    if (cadence.caughtUpGeneration != 0 && viewers_.AnyBehind(cadence.caughtUpGeneration)) {
        return base;
    }
    // After 4 s still, repeats come once a second while any viewer lags and stop (0) otherwise.
    // Between 1 and 4 s, viewers with no lag slow repeats to 1.5 s.
    if (nowNs - lastCapture >= kIdleAfterNs) {
        return viewers_.MaxLag() > 0 ? 1000 : 0;
    }
    return viewers_.MaxLag() == 0 ? 1500 : base;
}

uint32_t VideoPlaneEncoder::PacedRepeatIntervalMs(uint32_t intervalMs) const {
    if (intervalMs == 0 || stream_.profile.load() != 0) {
        return intervalMs;
    }
    // Under profile 0 a 16 ms base becomes 33 ms, while 66 or 1000 pass unchanged.
    return std::max(intervalMs, kHalfCadenceMs);
}

bool VideoPlaneEncoder::RepeatDue(int64_t nowNs, uint32_t intervalMs) const {
    int64_t lastEncode = 0;
    {
        MutexLock lock(encoderMutex_);
        lastEncode = lastEncodeTime_;
    }
    // Integer division truncates to whole milliseconds, so 32.9 ms elapsed counts as 32 against a
    // 33 ms interval.
    return lastEncode == 0 || (nowNs - lastEncode) / kNsPerMs >= intervalMs;
}

bool VideoPlaneEncoder::EncodeRepeat(int64_t nowNs, const RepeatFeed& feed) {
    MutexLock lock(encoderMutex_);
    if (!Ready() || picturesHeld_.load() != 0) {
        return false;
    }
    if (lastEncodeTime_ != 0) {
        const uint32_t interval = PacedRepeatIntervalMs(feed.intervalMs(nowNs));
        if (interval == 0 || (nowNs - lastEncodeTime_) / kNsPerMs < interval) {
            return false;
        }
    }
    platform::ScreenFrame picture = feed.picture();
    if (!picture.pixels) {
        return false;
    }
    // The stamp is taken before encoding, so a repeat that delivers no unit still delays the next
    // feed on either path.
    lastEncodeTime_ = platform::SteadyNowNs();
    const int64_t pts = nowNs / 100;
    const uint64_t generation = feed.generation(nowNs);
    std::vector<uint8_t> unit;
    bool keyframe = false;
    int64_t unitPts = 0;
    uint64_t unitGeneration = 0;
    const int64_t encodeStart = platform::SteadyNowNs();
    // A still screen repeats the same pixels: the encoder codes them from the planes it
    // converted last time.
    const bool delivered =
        encoder_->EncodeFrame(ViewOf(picture), pts, idrOwed_.load() != 0, unit, keyframe, &unitPts,
                              generation, &unitGeneration, picture.pixels);
    picture = {};
    if (delivered) {
        // Only repeats update the period counters; EncodeCaptured adds nothing to them.
        ++framesEncoded_;
        bytesEncoded_ += unit.size();
        encodeMicros_ += static_cast<uint64_t>((platform::SteadyNowNs() - encodeStart) / 1000);
        if (keyframe) {
            ++keyframesEncoded_;
        }
        QueueUnits(std::move(unit), keyframe, unitPts, unitGeneration, generation);
    }
    return delivered;
}

}  // namespace velmor
