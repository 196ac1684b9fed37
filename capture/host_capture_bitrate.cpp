/*
 * Adjusts the hardware video encoder's bitrate once per due turn. It watches each viewer's decode
 * progress, owes an IDR when a viewer stalls, and resets the quality controller and round-trip
 * estimate when that happens. It then builds a path description from queue delay, congestion, lag,
 * codec and size. The adapter's Decide picks a rate, and the rate is recorded only once the
 * encoder accepts it.
 */
#include <optional>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

void HostCaptureSession::AdaptVideoEncoderBitrate() {
    VideoBitrateAdapter::Turn turn = videoBitrate_.BeginTurn();
    std::lock_guard encoderLock(encoderMutex);
    // Without an encoder there is nothing to adapt.
    if (!HasVideoEncoder()) {
        return;
    }
    const int64_t now = platform::SteadyNowNs();
    // A turn that is not yet due exits here.
    if (!turn.Due(now)) {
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

    VideoBitrateAdapter::Path path;
    path.lag = lag;
    // These figures are read after any stall reset above, so a stall turn decides from the reset
    // controller.
    path.queueDelayMs = quality.QueueDelayMs();
    path.congested = quality.Congested();
    path.severe = quality.Severe();
    path.lanOnly = g_lanOnlyStream.load();
    path.codec = videoEncoder->Codec();
    path.width = width;
    path.height = height;
    const std::optional<uint32_t> target = turn.Decide(now, path);
    // Took runs only after SetBitrate succeeds. The log therefore shows the previous rate next to
    // the new one.
    if (target && videoEncoder->SetBitrate(*target)) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: Dynamic HW video rate adapted {} -> {} bps (qDelay={:.1f}ms, "
            "lag={})",
            videoBitrate_.Bitrate(), *target, path.queueDelayMs, lag);
        videoBitrate_.Took(*target);
    }
}

}  // namespace velmor
