/*
 * Connects a claimed slot to change detection and the frame budget. FindChangedTiles fits the
 * reference and refinement state to the current tile grid, then has the detector compare the
 * slot's pixels, timed by its fill time against the expected capture interval. CaptureIntervalNs
 * derives that interval from the stream profile and the current queuing delay. ComputeFrameBudget
 * collects the frame's dirty count, geometry, change runs, link telemetry and stream settings into
 * FrameBudgetInputs for budget_.Compute.
 */
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "platform/clock.h"

namespace velmor {

ChangedTiles HostCaptureSession::FindChangedTiles(const FrameSlot& slot) {
    keyframes_.ForgetBandedRefusals();
    const size_t tiles = geometry_.Tiles();
    // Fitting comes first so the reference's pixels and valid-tile set match the grid size.
    reference_.FitToGrid(tiles);
    refine_.FitToGrid(tiles);
    const TileChangeDetector::Reference reference{
        reference_.Pixels(), reference_.Fits(geometry_.frameBytes), reference_.ValidTiles()};
    const TileChangeDetector::Cadence cadence{slot.fillTimeNs, CaptureIntervalNs()};
    return changes_.Find(slot.pixels.data(), slot.captureGeneration, cadence, geometry_, reference,
                         refine_, frameSequence_);
}

int64_t HostCaptureSession::CaptureIntervalNs() const {
    const auto profile = CreateStreamProfilePolicy(streamState_.profile, streamState_.lanOnly);
    const float delayMs = streamState_.quality.QueueDelayMs();
    // The delay goes from ms to µs and the interval from µs to ns: 12.5 ms is passed as 12500, and
    // a 16666 µs result becomes 16,666,000 ns.
    return int64_t{profile->CalculateFrameIntervalUs(static_cast<uint32_t>(delayMs * 1000), 0)} *
           1000;
}

void HostCaptureSession::VoteOnChangedTiles(ChangedTiles& changed) {
    changes_.Vote(changed, geometry_.Tiles(), refine_.Pending());
}

FrameBudget HostCaptureSession::ComputeFrameBudget(const ChangedTiles& changed,
                                                   bool tileVideoBypass) {
    FrameBudgetInputs in;
    in.nowMs = platform::SteadyNowMs();
    // The dirty count is the size of the list after voting.
    in.dirtyTiles = static_cast<uint32_t>(changed.tiles.size());
    in.totalTiles = geometry_.Tiles();
    in.width = geometry_.width;
    in.height = geometry_.height;
    in.denseRun = changes_.Runs().denseRun;
    in.motionRun = changes_.Runs().motionRun;
    in.tileVideoBypass = tileVideoBypass;
    in.smoothedRttMs = telemetry_.SmoothedRttMs();
    in.bytesInFlight = telemetry_.BytesInFlight();
    in.lastSendDurationUs = telemetry_.LastSendDurationUs();
    in.networkProfile = streamState_.profile;
    in.bulkTransferHoldUntilMs = streamState_.bulkTransferHoldUntilMs;
    // A policy is created on each call from the current profile and LAN-only setting.
    const auto profile = CreateStreamProfilePolicy(in.networkProfile, streamState_.lanOnly);
    return budget_.Compute(in, *profile, streamState_.quality);
}

}  // namespace velmor
