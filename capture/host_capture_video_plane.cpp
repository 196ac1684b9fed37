#include <algorithm>
#include <utility>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/video_encoder_settings.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kKeyframeRequestWindowNs = 500'000'000;
// A viewer that was sent this many units and confirms none, or stays behind and
// silent, closes the video plane.
constexpr uint32_t kUnconfirmedUnitLimit = 61;
constexpr int64_t kSilentViewerNs = 3'000'000'000;

bool ViewerRefusesVideo(const HostCaptureSession::ViewerVideoState& viewer, int64_t now) {
    if (viewer.sentSequence < kUnconfirmedUnitLimit) {
        return false;
    }
    if (viewer.decodedSequence == 0) {
        return true;
    }
    const bool behind = viewer.sentSequence > viewer.decodedSequence;
    const bool feedbackSilent =
        viewer.lastFeedbackTime != 0 && now - viewer.lastFeedbackTime > kSilentViewerNs;
    const bool sendSilent = viewer.lastSentTime != 0 && now - viewer.lastSentTime > kSilentViewerNs;
    return behind && feedbackSilent && sendSilent;
}

}  // namespace

bool HostCaptureSession::HasVideoEncoder() const {
    return videoEncoder && videoEncoder->IsReady();
}

void HostCaptureSession::SetVideoPlaneEnabled(bool enabled) {
    videoPlaneEnabled = enabled ? 1 : 0;
}

void HostCaptureSession::SetVideoAuNotify(std::function<void()> notify) {
    videoUnits_.SetNotify(std::move(notify));
}

bool HostCaptureSession::ReadVideoStreamConfig(VideoStreamConfig& out) {
    std::lock_guard lock(encoderMutex);
    if (!videoEncoder) {
        return false;
    }
    out.epoch = videoUnits_.Epoch();
    out.codec = videoEncoder->Codec();
    out.width = width.load();
    out.height = height.load();
    videoEncoder->GetSequenceHeader(out.parameterSets);
    return true;
}

void HostCaptureSession::NoteViewerVideoSent(uint64_t viewerKey, uint32_t sequence) {
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    ViewerVideoState& viewer = viewerVideo[viewerKey];
    viewer.sentSequence = sequence;
    viewer.lastSentTime = now;
    lastSentSequence = sequence;
}

void HostCaptureSession::OnViewerVideoFeedback(uint64_t viewerKey,
                                               const VideoFeedbackHeader& header) {
    {
        const int64_t now = platform::SteadyNowNs();
        std::lock_guard lock(viewerVideoMutex);
        ViewerVideoState& viewer = viewerVideo[viewerKey];
        viewer.decodedSequence = std::max(viewer.decodedSequence, header.lastDecodedSequence);
        viewer.lastFeedbackTime = now;
    }
    OnVideoFeedback(header);
}

void HostCaptureSession::OnVideoFeedback(const VideoFeedbackHeader& header) {
    lastDecodedSequence = header.lastDecodedSequence;
    if (header.keyFrameRequested) {
        const int64_t lastKeyframe = lastKeyframeAuTime.load();
        if (lastKeyframe == 0 ||
            platform::SteadyNowNs() - lastKeyframe >= kKeyframeRequestWindowNs) {
            idrOwed = 1;
        }
    }
    AdaptVideoEncoderBitrate();
}

void HostCaptureSession::NoteViewerVideoCodec(uint64_t viewerKey, uint8_t codec) {
    std::lock_guard lock(viewerVideoMutex);
    viewerVideo[viewerKey].declaredCodec = NormalizeVideoCodec(codec);
    RecomputeSessionCodecLocked();
}

void HostCaptureSession::RecomputeSessionCodecLocked() {
    bool everyViewerHevc = !viewerVideo.empty();
    for (const auto& [key, viewer] : viewerVideo) {
        everyViewerHevc = everyViewerHevc && viewer.declaredCodec == kVideoCodecHevc;
    }
    sessionCodec = everyViewerHevc ? kVideoCodecHevc : kVideoCodecH264;
}

void HostCaptureSession::RemoveViewerVideo(uint64_t viewerKey) {
    uint32_t maxSent = 0;
    uint32_t maxDecoded = 0;
    bool anyLeft = false;
    {
        std::lock_guard lock(viewerVideoMutex);
        viewerVideo.erase(viewerKey);
        for (const auto& [key, viewer] : viewerVideo) {
            maxSent = std::max(maxSent, viewer.sentSequence);
            maxDecoded = std::max(maxDecoded, viewer.decodedSequence);
        }
        anyLeft = !viewerVideo.empty();
        if (anyLeft) {
            RecomputeSessionCodecLocked();
        }
    }
    lastSentSequence = maxSent;
    lastDecodedSequence = maxDecoded;
    if (!anyLeft) {
        lastBitrateAdaptTime = 0;
        bitrateDecreaseSince = 0;
        bitrateIncreaseSince = 0;
        analysis::AdaptiveQualityController::Instance().Reset();
        telemetry_.ForgetRoundTrip();
    }
}

bool HostCaptureSession::CanUseVideoPlane() const {
    if (captureEngine.load() != 1 || !HasVideoEncoder()) {
        return false;
    }
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(viewerVideoMutex);
    return std::none_of(viewerVideo.begin(), viewerVideo.end(),
                        [now](const auto& entry) { return ViewerRefusesVideo(entry.second, now); });
}

uint32_t HostCaptureSession::MaxViewerLag() const {
    std::lock_guard lock(viewerVideoMutex);
    uint32_t lag = 0;
    for (const auto& [key, viewer] : viewerVideo) {
        if (viewer.decodedSequence != 0 && viewer.sentSequence > viewer.decodedSequence) {
            lag = std::max(lag, viewer.sentSequence - viewer.decodedSequence);
        }
    }
    return lag;
}

}  // namespace velmor
