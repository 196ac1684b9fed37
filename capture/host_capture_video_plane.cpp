#include <utility>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/video_encoder_settings.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr int64_t kKeyframeRequestWindowNs = 500'000'000;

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
    viewerVideo_.NoteSent(viewerKey, sequence, platform::SteadyNowNs());
}

void HostCaptureSession::OnViewerVideoFeedback(uint64_t viewerKey,
                                               const VideoFeedbackHeader& header) {
    viewerVideo_.NoteFeedback(viewerKey, header.lastDecodedSequence, platform::SteadyNowNs());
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
    viewerVideo_.NoteCodec(viewerKey, codec);
}

void HostCaptureSession::RemoveViewerVideo(uint64_t viewerKey) {
    if (viewerVideo_.Remove(viewerKey)) {
        return;
    }
    videoBitrate_.Restart();
    analysis::AdaptiveQualityController::Instance().Reset();
    telemetry_.ForgetRoundTrip();
}

bool HostCaptureSession::CanUseVideoPlane() const {
    return captureEngine.load() == 1 && HasVideoEncoder() &&
           !viewerVideo_.AnyRefusesVideo(platform::SteadyNowNs());
}

uint32_t HostCaptureSession::MaxViewerLag() const {
    return viewerVideo_.MaxLag();
}

}  // namespace velmor
