#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

TileChangeDetector::Grid HostCaptureSession::TileGrid() const {
    return {width, height, tileColumns, tileRows};
}

ChangedTiles HostCaptureSession::FindChangedTiles(const FrameSlot& slot) {
    keyframes_.ForgetBandedRefusals();
    const size_t tiles = size_t(tileColumns) * tileRows;
    reference_.FitToGrid(tiles);
    refine_.FitToGrid(tiles);
    const TileChangeDetector::Reference reference{reference_.Pixels(), reference_.Fits(frameBytes),
                                                  reference_.ValidTiles()};
    return changes_.Find(slot.pixels.data(), slot.captureGeneration, TileGrid(), reference, refine_,
                         frameSequence);
}

void HostCaptureSession::VoteOnChangedTiles(ChangedTiles& changed) {
    changes_.Vote(changed, tileColumns * tileRows, refine_.Pending());
}

FrameBudget HostCaptureSession::ComputeFrameBudget(const ChangedTiles& changed,
                                                   bool tileVideoBypass) {
    FrameBudgetInputs in;
    in.nowMs = platform::SteadyNowMs();
    in.dirtyTiles = static_cast<uint32_t>(changed.tiles.size());
    in.totalTiles = tileColumns * tileRows;
    in.width = width;
    in.height = height;
    in.denseRun = changes_.Runs().denseRun;
    in.motionRun = changes_.Runs().motionRun;
    in.tileVideoBypass = tileVideoBypass;
    in.smoothedRttMs = telemetry_.SmoothedRttMs();
    in.bytesInFlight = telemetry_.BytesInFlight();
    in.lastSendDurationUs = telemetry_.LastSendDurationUs();
    in.networkProfile = g_networkProfile;
    in.bulkTransferHoldUntilMs = g_bulkTransferHoldUntilMs;
    const auto profile = CreateStreamProfilePolicy(in.networkProfile);
    return budget_.Compute(in, *profile, analysis::AdaptiveQualityController::Instance());
}

void HostCaptureSession::TrackHandoffLoaned(uint64_t generation) {
    if (generation == 0) {
        return;
    }
    std::lock_guard lock(handoffLoanMutex);
    if (generation > loanedGeneration) {
        loanedGeneration = generation;
        loanedAt = platform::SteadyNowNs();
        loanAnnouncedAt = 0;
    }
}

}  // namespace velmor
