/*
 * Builds plane-maintenance frames and answers questions about viewers' video confirmations.
 * EncodePlaneMaintenanceFrame runs under slotMutex_. It emits only when the video plane is enabled
 * and confirmed by the viewers, and only when enough time has passed since the last one. It writes
 * ownership handoff records plus an optional watermark into a tile-kind frame. The other methods
 * combine viewerVideo_ answers with ownership and intake generations, or drop confirmations so
 * that complete pixels resume.
 */
#include <algorithm>
#include <array>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kIdleScreenNs = 3'999'999'999;
constexpr int64_t kDigestFreshNs = 5'000'000'001;

}  // namespace

bool HostCaptureSession::EncodePlaneMaintenanceFrame(FrameHeader& header,
                                                     std::vector<uint8_t>& payload) {
    MutexLock slotLock(slotMutex_);
    if (!videoPlane_.Enabled() || !HasVideoEncoder() || !VideoPlaneConfirmed()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    const int64_t lastCapture = intake_.LastDepositTime();
    // The interval is 100 ms when nothing has been deposited yet or the last deposit is within
    // kIdleScreenNs, otherwise 500 ms.
    const int64_t interval =
        (lastCapture == 0 || now - lastCapture <= kIdleScreenNs) ? 100 * kNsPerMs : 500 * kNsPerMs;
    // A zero time means no maintenance frame has been sent yet, so the first one is never held
    // back.
    if (lastMaintenanceFrameTime_ != 0 && now - lastMaintenanceFrameTime_ < interval) {
        return false;
    }
    records_.Clear();
    const int handoffs = ownership_.AppendMaintenanceRecords(
        records_.Buffer(), AnyViewerReportsPlaneDigest(), lastCapture);
    // With no handoffs, neither the time nor the sequence advances, so the next call may try again
    // at once.
    if (handoffs == 0) {
        return false;
    }
    const uint32_t watermark = ownership_.AppendWatermark(records_.Buffer()) ? 1 : 0;
    lastMaintenanceFrameTime_ = now;
    ++frameSequence_;

    header = FrameHeader{};
    header.width = geometry_.width;
    header.height = geometry_.height;
    // The count is the handoffs plus one for the watermark when it was appended.
    header.recordCount = static_cast<uint32_t>(handoffs) + watermark;
    header.rawSize = static_cast<uint32_t>(records_.Buffer().size());
    header.wireSize = header.rawSize;
    header.frameSequence = frameSequence_;
    header.keyframe = 0;
    header.engine = captureEngine_.load();
    header.sessionConstant = kFrameSessionConstant;
    header.kind = FrameKind::Tiles;
    header.compression = 0;
    // The generation is the intake's current one, floored at 1.
    header.generation = std::max<uint64_t>(intake_.Generation(), 1);
    payload = records_.Buffer();
    ++streamState_.framesPublished;
    return true;
}

bool HostCaptureSession::VideoPlaneConfirmed() const {
    return CanUseVideoPlane() && viewerVideo_.AllConfirmed();
}

bool HostCaptureSession::VideoPlaneDelivering() const {
    return VideoPlaneConfirmed() && viewerVideo_.AllDelivering(platform::SteadyNowNs());
}

bool HostCaptureSession::HasUnsatisfiedHandoff() const {
    // Uses the smaller of the newest handoff generation and the intake generation; 0 means nothing
    // to satisfy.
    const uint64_t generation = std::min(ownership_.MaxHandoffGeneration(), intake_.Generation());
    return generation != 0 && viewerVideo_.AnyBehind(generation);
}

void HostCaptureSession::InvalidateVideoConfirmations(const std::string& reason) {
    const uint32_t dropped = viewerVideo_.DropConfirmations();
    if (dropped > 0) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels "
            "resume until each viewer confirms the new video base.",
            dropped, reason);
    }
}

void HostCaptureSession::EvaluateVideoConversionHealth() {
    // Continues only when a conversion failure was actually cleared. Confirmations are then
    // dropped and a keyframe is owed.
    if (!videoPlane_.ClearConversionFailure()) {
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "HostCaptureSession: colour conversion recovered - re-testing the video plane (a "
        "complete keyframe follows).");
    InvalidateVideoConfirmations("colour conversion recovered");
    keyframes_.Owe();
}

bool HostCaptureSession::AnyViewerReportsPlaneDigest() const {
    return viewerVideo_.AllReportDigests(platform::SteadyNowNs(), kDigestFreshNs);
}

}  // namespace velmor
