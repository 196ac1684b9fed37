#include <algorithm>
#include <cmath>
#include <optional>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "capture/video_encoder_settings.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kAdaptIntervalNs = 500 * kNsPerMs;
constexpr int64_t kUrgentDecreaseNs = 750 * kNsPerMs;
constexpr int64_t kDecreaseNs = 1500 * kNsPerMs;
constexpr int64_t kIncreaseNs = 3000 * kNsPerMs;
constexpr uint32_t kStallLag = ViewerVideoStates::kStallLag;

struct CodecRateLimits {
    double quietWanFactor;
    uint32_t highest;
    uint32_t lowest;
};

CodecRateLimits RateLimitsFor(uint8_t codec) {
    if (codec == kVideoCodecHevc) {
        return {0.12, 24'000'000, 600'000};
    }
    return {0.07, 16'000'000, 600'000};
}

// The bits-per-pixel factor for the path, or 0 to keep the current bitrate.
double TargetFactor(uint32_t lag, float queueDelayMs, bool congested, bool severe, bool lanOnly,
                    double quietWanFactor) {
    if (lag >= kStallLag || severe) {
        return 0.015;
    }
    if (congested || lag >= 20 || queueDelayMs >= 25) {
        return 0.025;
    }
    if (queueDelayMs < 10 && lag < 16) {
        return lanOnly ? 0.2 : quietWanFactor;
    }
    if (queueDelayMs >= 15) {
        return lanOnly ? 0.06 : 0.035;
    }
    return 0;
}

}  // namespace

void HostCaptureSession::AdaptVideoEncoderBitrate() {
    std::lock_guard bitrateLock(bitrateMutex);
    std::lock_guard encoderLock(encoderMutex);
    if (!HasVideoEncoder()) {
        return;
    }
    const int64_t now = platform::SteadyNowNs();
    const int64_t lastAdapt = lastBitrateAdaptTime.load();
    if (lastAdapt == 0) {
        lastBitrateAdaptTime = now;
        return;
    }
    if (now - lastAdapt < kAdaptIntervalNs) {
        return;
    }

    // Lag and stalls per viewer: each connection numbers its own video frames. A stall
    // while an IDR is owed already has its cure coming.
    std::optional<ViewerVideoStates::Stall> stall;
    const uint32_t lag = viewerVideo_.WatchDecoding(now, idrOwed.load() == 0, stall);
    auto& quality = analysis::AdaptiveQualityController::Instance();
    if (stall) {
        common::Logger::GetCoreLogger()->warn(
            "HostCaptureSession: viewer decode stalled at seq {} for {} ms (hostSeq={}, lag={}) - "
            "forcing an IDR to re-seed it.",
            stall->decodedSequence, stall->forNs / kNsPerMs, stall->sentSequence, stall->lag);
        idrOwed = 1;
        quality.Reset();
        telemetry_.ForgetRoundTrip();
    }

    const float queueDelayMs = quality.QueueDelayMs();
    const bool congested = quality.Congested();
    const bool severe = quality.Severe();
    const bool lanOnly = g_lanOnlyStream.load();
    const CodecRateLimits limits = RateLimitsFor(videoEncoder->Codec());
    const double pixelsPerSecond =
        static_cast<double>(std::max<uint32_t>(width, 1)) * std::max<uint32_t>(height, 1) * 30.0;
    const double factor =
        TargetFactor(lag, queueDelayMs, congested, severe, lanOnly, limits.quietWanFactor);
    uint32_t target = bitrate;
    if (factor > 0) {
        const double raw = std::trunc(pixelsPerSecond * factor);
        target = static_cast<uint32_t>(std::clamp(raw, static_cast<double>(limits.lowest),
                                                  static_cast<double>(limits.highest)));
    }
    const bool calm = !congested && !severe && lag < 9 && queueDelayMs < 10;

    lastBitrateAdaptTime = now;
    if (target < bitrate) {
        bitrateIncreaseSince = 0;
        if (bitrateDecreaseSince.load() == 0) {
            bitrateDecreaseSince = now;
        }
        const int64_t wait = (lag >= kStallLag || severe) ? kUrgentDecreaseNs : kDecreaseNs;
        if (now - bitrateDecreaseSince.load() < wait) {
            return;
        }
    } else if (target > bitrate) {
        bitrateDecreaseSince = 0;
        if (!calm) {
            bitrateIncreaseSince = 0;
            return;
        }
        if (bitrateIncreaseSince.load() == 0) {
            bitrateIncreaseSince = now;
        }
        if (now - bitrateIncreaseSince.load() < kIncreaseNs) {
            return;
        }
    } else {
        bitrateDecreaseSince = 0;
        if (!calm) {
            bitrateIncreaseSince = 0;
        } else if (bitrateIncreaseSince.load() == 0) {
            bitrateIncreaseSince = now;
        }
        return;
    }
    if (videoEncoder->SetBitrate(target)) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: Dynamic HW video rate adapted {} -> {} bps (qDelay={:.1f}ms, "
            "lag={})",
            bitrate, target, queueDelayMs, lag);
        bitrate = target;
    }
}

}  // namespace velmor
