/*
 * Connects the capture session to its video plane and to its per-viewer video records. Each call
 * forwards to videoPlane_, viewerVideo_ or videoUnits_, and viewer events and keyframe requests
 * are stamped with the steady clock. Viewer feedback records the viewer's decode progress, may ask
 * for a keyframe, and then re-adapts the encoder bitrate to the current capture geometry.
 */
#include <utility>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/video_encoder_settings.h"
#include "platform/clock.h"

namespace velmor {

bool HostCaptureSession::HasVideoEncoder() const {
    return videoPlane_.Ready();
}

void HostCaptureSession::SetVideoAuNotify(std::function<void()> notify) {
    videoUnits_.SetNotify(std::move(notify));
}

bool HostCaptureSession::ReadVideoStreamConfig(VideoStreamConfig& out) {
    return videoPlane_.ReadStreamConfig(out);
}

void HostCaptureSession::RequestVideoKeyframe() {
    videoPlane_.RequestKeyframe(platform::SteadyNowNs());
}

void HostCaptureSession::NoteViewerVideoSent(uint64_t viewerKey, uint32_t sequence) {
    viewerVideo_.NoteSent(viewerKey, sequence, platform::SteadyNowNs());
}

void HostCaptureSession::OnViewerVideoFeedback(uint64_t viewerKey,
                                               const VideoFeedbackHeader& header) {
    viewerVideo_.NoteFeedback(viewerKey, header.lastDecodedSequence, platform::SteadyNowNs());
    if (header.keyFrameRequested) {
        videoPlane_.RequestKeyframe(platform::SteadyNowNs());
    }
    // Bitrate is re-adapted on every feedback, whether or not a keyframe was asked for, so each
    // viewer report can move it.
    AdaptVideoEncoderBitrate();
}

void HostCaptureSession::AdaptVideoEncoderBitrate() {
    const CaptureGeometry geometry = Geometry();
    videoPlane_.AdaptBitrate(geometry.width, geometry.height);
}

void HostCaptureSession::NoteViewerVideoCodec(uint64_t viewerKey, uint8_t codec) {
    viewerVideo_.NoteCodec(viewerKey, codec);
}

void HostCaptureSession::RemoveViewerVideo(uint64_t viewerKey) {
    if (viewerVideo_.Remove(viewerKey)) {
        return;
    }
    // Reached only when Remove returns false: bitrate adaptation restarts and the quality
    // classification and round-trip estimate are dropped, so later adaptation does not build on
    // the old measurements.
    videoBitrate_.Restart();
    streamState_.quality.Reset();
    telemetry_.ForgetRoundTrip();
}

bool HostCaptureSession::CanUseVideoPlane() const {
    // All three must hold: the capture engine reads 1, the encoder is ready, and no viewer refuses
    // video at this moment.
    return captureEngine_.load() == 1 && HasVideoEncoder() &&
           !viewerVideo_.AnyRefusesVideo(platform::SteadyNowNs());
}

bool HostCaptureSession::VideoPlaneNeeded() const {
    return videoPlane_.IdrOwed() || videoPlane_.FirstUnitOwed() || ownership_.LentTiles() > 0;
}

uint32_t HostCaptureSession::MaxViewerLag() const {
    return viewerVideo_.MaxLag();
}

}  // namespace velmor
