#include <algorithm>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint32_t kSlowCadenceMs = 66;
constexpr uint32_t kHalfCadenceMs = 33;
constexpr uint32_t kFullCadenceMs = 16;
constexpr int64_t kStaticAfterNs = 1000 * kNsPerMs;
constexpr int64_t kIdleAfterNs = 4000 * kNsPerMs;
constexpr int64_t kHandoffStampAfterNs = 250 * kNsPerMs;

uint32_t BaseRepeatIntervalMs(int32_t profile, float smoothedRttMs, bool lanOnly) {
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
    const auto& quality = analysis::AdaptiveQualityController::Instance();
    const float queueDelayMs = quality.QueueDelayMs();
    if (quality.Severe() || queueDelayMs >= 80) {
        return kSlowCadenceMs;
    }
    if (quality.Congested() || queueDelayMs >= 40 || smoothedRttMs > 60) {
        return kHalfCadenceMs;
    }
    if (smoothedRttMs == 0 && !lanOnly) {
        return kHalfCadenceMs;
    }
    return kFullCadenceMs;
}

}  // namespace

uint32_t HostCaptureSession::ComputeRepeatVideoIntervalMs(int64_t nowNs) const {
    const uint32_t base = BaseRepeatIntervalMs(g_networkProfile.load(), telemetry_.SmoothedRttMs(),
                                               g_lanOnlyStream.load());
    if (idrOwed.load() != 0) {
        return base;
    }
    const int64_t lastCapture = intake_.LastDepositTime();
    if (lastCapture == 0 || nowNs - lastCapture < kStaticAfterNs) {
        return base;
    }
    const uint64_t caughtUpGeneration =
        std::min(ownership_.MaxHandoffGeneration(), intake_.Generation());
    if (caughtUpGeneration != 0 && viewerVideo_.AnyBehind(caughtUpGeneration)) {
        return base;
    }
    if (nowNs - lastCapture >= kIdleAfterNs) {
        return (idrOwed.load() != 0 || MaxViewerLag() > 0) ? 1000 : 0;
    }
    return MaxViewerLag() == 0 ? 1500 : base;
}

bool HostCaptureSession::EncodeRepeatVideoFrame(int64_t nowNs) {
    if (!HasVideoEncoder()) {
        return false;
    }
    AdaptVideoEncoderBitrate();
    bool queued = false;
    bool delivered = false;
    {
        std::lock_guard encoderLock(encoderMutex);
        delivered = EncodeRepeatVideoFrameLocked(nowNs, queued);
    }
    if (queued) {
        videoUnits_.Notify();
    }
    return delivered;
}

bool HostCaptureSession::EncodeRepeatVideoFrameLocked(int64_t nowNs, bool& queued) {
    if (!HasVideoEncoder()) {
        return false;
    }
    if (lastVideoEncodeTime != 0) {
        uint32_t interval = ComputeRepeatVideoIntervalMs(nowNs);
        if (g_networkProfile.load() == 0) {
            if (interval < 34) {
                interval = kHalfCadenceMs;
            }
        } else if (interval == 0) {
            return false;
        }
        if ((nowNs - lastVideoEncodeTime) / kNsPerMs < interval) {
            return false;
        }
    }
    platform::ScreenFrame picture = intake_.LatestPixelBuffer();
    if (!picture.pixels) {
        return false;
    }
    lastVideoEncodeTime = platform::SteadyNowNs();
    const int64_t pts = nowNs / 100;
    uint64_t generation = intake_.Generation();
    if (HasUnsatisfiedHandoff() && nowNs - intake_.LastDepositTime() >= kHandoffStampAfterNs) {
        generation = std::max(generation, ownership_.MaxHandoffGeneration());
    }
    const BgraPictureView view{picture.Data(), static_cast<uint32_t>(picture.width),
                               static_cast<uint32_t>(picture.height),
                               static_cast<uint32_t>(picture.stride)};
    std::vector<uint8_t> unit;
    bool keyframe = false;
    int64_t unitPts = 0;
    uint64_t unitGeneration = 0;
    const int64_t encodeStart = platform::SteadyNowNs();
    const bool delivered = videoEncoder->EncodeFrame(view, pts, idrOwed.load() != 0, unit, keyframe,
                                                     &unitPts, generation, &unitGeneration);
    picture = {};
    if (delivered) {
        ++videoFramesEncoded;
        videoBytesEncoded += unit.size();
        videoEncodeMicros += static_cast<uint64_t>((platform::SteadyNowNs() - encodeStart) / 1000);
        if (keyframe) {
            ++videoKeyframesEncoded;
        }
        queued = QueueEncodedUnits(std::move(unit), keyframe, unitPts, unitGeneration, generation);
    }
    return delivered;
}

}  // namespace velmor
