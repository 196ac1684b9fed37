/*
 * Feeds the newest captured picture to the video encoder again on a repeat cadence. The cadence
 * weighs the smoothed round-trip time, the last deposit time and the caught-up generation. A
 * repeat gets the intake's generation, raised to the highest hand-off generation once a hand-off
 * has gone unsatisfied for 250 ms without a new deposit. Bitrate adaptation runs on every call,
 * even when no encoding follows.
 */
#include <algorithm>

#include "capture/host_capture_session.h"
#include "capture/time_units.h"

namespace velmor {

namespace {

constexpr int64_t kHandoffStampAfterNs = 250 * kNsPerMs;

}  // namespace

VideoPlaneEncoder::RepeatCadence HostCaptureSession::CurrentRepeatCadence() const {
    VideoPlaneEncoder::RepeatCadence cadence;
    cadence.smoothedRttMs = telemetry_.SmoothedRttMs();
    cadence.lastCaptureNs = intake_.LastDepositTime();
    // The lower of the two generations, so the cadence never counts as caught up beyond what has
    // actually been captured.
    cadence.caughtUpGeneration = std::min(ownership_.MaxHandoffGeneration(), intake_.Generation());
    return cadence;
}

uint32_t HostCaptureSession::ComputeRepeatVideoIntervalMs(int64_t nowNs) const {
    return videoPlane_.RepeatIntervalMs(nowNs, CurrentRepeatCadence());
}

uint64_t HostCaptureSession::RepeatGeneration(int64_t nowNs) const {
    uint64_t generation = intake_.Generation();
    if (HasUnsatisfiedHandoff() && nowNs - intake_.LastDepositTime() >= kHandoffStampAfterNs) {
        // For example, with an intake generation of 40 and a hand-off at 42, a repeat after 250 ms
        // with no deposit is stamped 42.
        generation = std::max(generation, ownership_.MaxHandoffGeneration());
    }
    return generation;
}

bool HostCaptureSession::EncodeRepeatVideoFrame(int64_t nowNs) {
    if (!HasVideoEncoder()) {
        return false;
    }
    // Runs before the need check, so adaptation keeps turning while the encoder rests.
    AdaptVideoEncoderBitrate();
    if (!VideoPlaneNeeded()) {
        return false;
    }
    // The interval, the pixels and the generation are passed as callbacks, so the encoder reads
    // them at the moment it decides to encode.
    const VideoPlaneEncoder::RepeatFeed feed{
        [this](int64_t now) { return ComputeRepeatVideoIntervalMs(now); },
        [this] { return intake_.LatestPixelBuffer(); },
        [this](int64_t now) { return RepeatGeneration(now); }};
    const bool delivered = videoPlane_.EncodeRepeat(nowNs, feed);
    if (delivered) {
        // The ring is notified only for a delivered unit, and outside any capture lock.
        videoUnits_.Notify();
    }
    return delivered;
}

}  // namespace velmor
