#include <algorithm>
#include <array>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kIdleScreenNs = 3'999'999'999;
constexpr int64_t kDigestFreshNs = 5'000'000'001;

}  // namespace

bool HostCaptureSession::EncodePlaneMaintenanceFrame(FrameHeader& header,
                                                     std::vector<uint8_t>& payload) {
    std::lock_guard slotLock(slotMutex);
    if (videoPlaneEnabled.load() == 0 || !HasVideoEncoder() || !VideoPlaneConfirmed()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    const int64_t lastCapture = lastDepositTime.load();
    const int64_t interval =
        (lastCapture == 0 || now - lastCapture <= kIdleScreenNs) ? 100 * kNsPerMs : 500 * kNsPerMs;
    if (lastMaintenanceFrameTime_ != 0 && now - lastMaintenanceFrameTime_ < interval) {
        return false;
    }
    recordBuffer.clear();
    const int handoffs = ownership_.AppendMaintenanceRecords(
        recordBuffer, AnyViewerReportsPlaneDigest(), lastCapture);
    if (handoffs == 0) {
        return false;
    }
    const uint32_t watermark = ownership_.AppendWatermark(recordBuffer) ? 1 : 0;
    lastMaintenanceFrameTime_ = now;
    ++frameSequence;

    header = FrameHeader{};
    header.width = width;
    header.height = height;
    header.recordCount = static_cast<uint32_t>(handoffs) + watermark;
    header.rawSize = static_cast<uint32_t>(recordBuffer.size());
    header.wireSize = header.rawSize;
    header.frameSequence = frameSequence;
    header.keyframe = 0;
    header.engine = captureEngine.load();
    header.sessionConstant = sessionConstant;
    header.kind = FrameKind::Tiles;
    header.compression = 0;
    header.generation = std::max<uint64_t>(captureGeneration.load(), 1);
    payload = recordBuffer;
    ++g_framesPublished;
    return true;
}

bool HostCaptureSession::VideoPlaneConfirmed() const {
    if (!CanUseVideoPlane()) {
        return false;
    }
    std::lock_guard lock(viewerVideoMutex);
    return !viewerVideo.empty() &&
           std::all_of(viewerVideo.begin(), viewerVideo.end(),
                       [](const auto& entry) { return entry.second.decodedSequence != 0; });
}

bool HostCaptureSession::VideoPlaneDelivering() const {
    if (!VideoPlaneConfirmed()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    return std::all_of(viewerVideo.begin(), viewerVideo.end(), [now](const auto& entry) {
        const ViewerVideoState& viewer = entry.second;
        if (viewer.lastGenerationAdvanceTime == 0) {
            return false;
        }
        const int64_t interval =
            viewer.generationIntervalMs == 0 ? 33 : viewer.generationIntervalMs;
        const int64_t windowMs =
            4 * std::clamp(interval, kVideoCadenceFloorMs, kVideoCadenceCeilingMs);
        return now - viewer.lastGenerationAdvanceTime <= windowMs * kNsPerMs;
    });
}

bool HostCaptureSession::HasUnsatisfiedHandoff() const {
    const uint64_t generation =
        std::min(ownership_.MaxHandoffGeneration(), captureGeneration.load());
    if (generation == 0) {
        return false;
    }
    std::lock_guard lock(viewerVideoMutex);
    bool anyPresented = false;
    for (const auto& [key, viewer] : viewerVideo) {
        if (viewer.presentedGeneration != 0) {
            if (viewer.presentedGeneration < generation) {
                return true;
            }
            anyPresented = true;
        }
    }
    if (anyPresented) {
        return false;
    }
    return std::any_of(viewerVideo.begin(), viewerVideo.end(), [](const auto& entry) {
        return entry.second.decodedSequence != 0 &&
               entry.second.decodedSequence < entry.second.sentSequence;
    });
}

void HostCaptureSession::InvalidateVideoConfirmations(const std::string& reason) {
    uint32_t dropped = 0;
    {
        std::lock_guard lock(viewerVideoMutex);
        for (auto& [key, viewer] : viewerVideo) {
            if (viewer.decodedSequence != 0) {
                viewer.decodedSequence = 0;
                ++dropped;
            }
        }
    }
    if (dropped > 0) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels "
            "resume until each viewer confirms the new video base.",
            dropped, reason);
    }
}

void HostCaptureSession::EvaluateVideoConversionHealth() {
    uint8_t failed = 1;
    if (!colourConversionFailed.compare_exchange_strong(failed, 0)) {
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "HostCaptureSession: colour conversion recovered - re-testing the video plane (a "
        "complete keyframe follows).");
    InvalidateVideoConfirmations("colour conversion recovered");
    keyframeOwed = 1;
}

bool HostCaptureSession::AnyViewerReportsPlaneDigest() const {
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    return !viewerVideo.empty() &&
           std::all_of(viewerVideo.begin(), viewerVideo.end(), [now](const auto& entry) {
               return entry.second.lastDigestTime != 0 &&
                      now - entry.second.lastDigestTime < kDigestFreshNs;
           });
}

}  // namespace velmor
