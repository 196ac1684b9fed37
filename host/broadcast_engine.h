#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/host_capture_session.h"
#include "host/frame_latch.h"
#include "host/peer_path.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "host/viewer_stream_control.h"
#include "media/audio/audio_broadcaster.h"

namespace velmor {

// The one capture pipeline behind every viewer connection: the capture session, the
// encode thread that latches tile frames for the senders, and the remote-interaction
// thread with the queue the connections fill for it. The first viewer counted in starts
// it, the last one counted out stops it.
class HostBroadcastEngine final : public ViewerStreamControl {
  public:
    // The interaction thread acts on `interaction`; the encode thread sets `screenAudio`'s
    // bitrate; the capture is attached to `privacy` while it runs and tells the user
    // through `activity` when the screen cannot be read. All outlive the engine.
    HostBroadcastEngine(InteractionTargets interaction, hostaudio::AudioBroadcaster& screenAudio,
                        hostprivacy::PrivacyOverlays& privacy, ActivityJournal& activity);
    HostBroadcastEngine(const HostBroadcastEngine&) = delete;
    HostBroadcastEngine& operator=(const HostBroadcastEngine&) = delete;

    // Counts an admitted viewer in; starts the pipeline for the first one.
    void StartForNewViewer(bool viaRelay);
    // Counts a viewer out; stops the pipeline after the last one and puts the stream
    // profile back to automatic.
    void ReleaseViewer();
    // Stops the pipeline at application exit, whoever is still counted in.
    void Shutdown();

    // At most one connection at a time feeds the acknowledgement telemetry, which paces
    // the encoder and sizes its frames: the one whose flag `owner` is set. Claiming sets
    // it when nobody owns the telemetry; releasing clears it and forgets the telemetry.
    // A viewer that acknowledges a frame while the owner's viewer lags more than
    // kTelemetryOwnerLagMs behind it takes the telemetry over (OnViewerAck): one guest
    // short of CPU or on a slow link then paces only itself, not every other guest.
    static constexpr int64_t kTelemetryOwnerLagMs = 1000;
    bool ClaimTelemetryOwner(std::atomic<bool>& owner);
    void ReleaseTelemetryOwner(std::atomic<bool>& owner);

    bool Running() const;
    int ViewerCount() const;
    HostCaptureSession& Capture() { return *capture_; }
    // What the viewer connections decide for the stream and capture reads.
    HostStreamState& StreamState() { return streamState_; }
    // The viewers counted by their path class, which sets the stream's LAN-only flag.
    ViewerPaths& Paths() { return paths_; }
    FrameLatch& Latch() { return latch_; }
    // The viewers' input, clipboard payloads and actions, for the interaction thread.
    RemoteInteractionQueue& Interactions() { return interactions_; }
    // Captures from `factory` from the next start on; only while no viewer is counted in.
    void UseScreenSource(HostCaptureSession::ScreenSourceFactory factory);

    // ViewerStreamControl, for the connections' upstream readers.
    void RequestKeyframe(uint64_t intactThrough) override;
    void OnViewerAck(std::atomic<bool>& telemetryOwner, uint64_t frameSequence) override;
    void SetCursorChannelActive(bool active) override;
    void SetVideoCodec(uint64_t viewer, uint8_t codec) override;
    void OnViewerVideoFeedback(uint64_t viewer, const VideoFeedbackHeader& feedback) override;
    void OnViewerPlaneDigest(uint64_t viewer, const PlaneDigestWatermarkedHeader& digest,
                             std::span<const uint8_t> rows) override;
    void RemoveViewer(uint64_t viewer) override;

    ~HostBroadcastEngine() override;

  private:
    // Stops and joins the encode and interaction threads and capture; under engineMutex_.
    void StopPipelineLocked();
    void EncodeLoop();
    // Moves the telemetry to `taker`, whose viewer acknowledged `frameSequence`, when the
    // owner's viewer lags kTelemetryOwnerLagMs behind it; true when it moved.
    bool TakeTelemetryFromALaggingOwner(std::atomic<bool>& taker, uint64_t frameSequence);

    HostStreamState streamState_;
    ViewerPaths paths_{streamState_.lanOnly};
    mutable std::mutex engineMutex_;
    int viewerCount_ = 0;
    bool running_ = false;
    const InteractionTargets interaction_;
    hostaudio::AudioBroadcaster& screenAudio_;
    hostprivacy::PrivacyOverlays& privacy_;
    ActivityJournal& activity_;
    std::unique_ptr<HostCaptureSession> capture_;
    FrameLatch latch_;
    RemoteInteractionQueue interactions_;
    std::atomic<bool> encodeRunning_{false};
    std::thread encodeThread_;
    std::atomic<bool> interactionRunning_{false};
    std::thread interactionThread_;
    std::mutex telemetryOwnerMutex_;
    // The owning connection's flag; null while nobody owns the telemetry.
    std::atomic<bool>* telemetryOwner_ = nullptr;
};

}  // namespace velmor
