/*
 * Runs one bitrate-adaptation turn together with the viewers' stall watch, and sets the starting
 * bitrate for a fresh viewer session. A turn gathers the path figures, lets the adapter pick a
 * target, and records that target with the adapter only after the encoder accepted it.
 */
#include <optional>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/link_telemetry.h"
#include "capture/time_units.h"
#include "capture/video_bitrate_adapter.h"
#include "capture/video_plane_encoder.h"
#include "capture/viewer_video_states.h"
#include "platform/clock.h"

namespace velmor {

void VideoPlaneEncoder::AdaptBitrate(uint32_t width, uint32_t height) {
    // The adapter's turn is taken before encoderMutex_, keeping the lock order bitrateMutex_ ->
    // encoderMutex_.
    VideoBitrateAdapter::Turn turn(bitrate_);
    MutexLock lock(encoderMutex_);
    if (!Ready()) {
        return;
    }
    const int64_t now = platform::SteadyNowNs();
    if (!turn.Due(now)) {
        return;
    }

    // Lag and stalls per viewer: each connection numbers its own video frames. A stall
    // while an IDR is owed already has its cure coming.
    std::optional<ViewerVideoStates::Stall> stall;
    // Stalls are reported only while no IDR is owed. The returned lag feeds the decision below as
    // well.
    const uint32_t lag = viewers_.WatchDecoding(now, idrOwed_.load() == 0, stall);
    auto& quality = stream_.quality;
    if (stall) {
        common::Logger::GetCoreLogger()->warn(
            "HostCaptureSession: viewer decode stalled at seq {} for {} ms (hostSeq={}, lag={}) - "
            "forcing an IDR to re-seed it.",
            stall->decodedSequence, stall->forNs / kNsPerMs, stall->sentSequence, stall->lag);
        idrOwed_ = 1;
        // A stall also resets the quality controller and forgets the link's round-trip figures, so
        // the next decisions start from fresh measurements.
        quality.Reset();
        telemetry_.ForgetRoundTrip();
    }

    VideoBitrateAdapter::Path path;
    path.lag = lag;
    path.queueDelayMs = quality.QueueDelayMs();
    path.congested = quality.Congested();
    path.severe = quality.Severe();
    path.lanOnly = stream_.lanOnly.load();
    path.codec = encoder_->Codec();
    path.width = width;
    path.height = height;
    const std::optional<uint32_t> target = turn.Decide(now, path);
    // A target the encoder rejects is never recorded. Took runs after the log, so Bitrate() in the
    // log still shows the previous rate.
    if (target && encoder_->SetBitrate(*target)) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: Dynamic HW video rate adapted {} -> {} bps (qDelay={:.1f}ms, "
            "lag={})",
            bitrate_.Bitrate(), *target, path.queueDelayMs, lag);
        bitrate_.Took(*target);
    }
}

void VideoPlaneEncoder::StartAt(uint32_t bitrate) {
    MutexLock lock(encoderMutex_);
    if (Ready() && encoder_->SetBitrate(bitrate)) {
        bitrate_.Took(bitrate);
    }
}

}  // namespace velmor
