#include "host/broadcast_engine.h"

#include <chrono>
#include <utility>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/stream_profile_policy.h"
#include "foundation/process_state.h"
#include "foundation/system_power_manager.h"
#include "host/encode_cadence.h"
#include "host/heap_return.h"
#include "host/remote_interaction_loop.h"
#include "platform/clock.h"

namespace velmor {
namespace {

constexpr auto kEncoderWaitForTaken = std::chrono::milliseconds(15);
constexpr uint32_t kReadyFrameWaitMs = 20;
constexpr int32_t kSustainedChangeFrames = 29;

// The encode step's one call into the capture session: the newest picture as a tile
// frame or keyframe, else the video plane's maintenance frame.
bool EncodeNextTileFrame(HostCaptureSession& capture, FrameHeader& header,
                         std::vector<uint8_t>& payload) {
    return capture.EncodeLatestReadyFrame(header, payload) ||
           capture.EncodePlaneMaintenanceFrame(header, payload);
}

CadenceInputs ReadCadenceInputs(HostCaptureSession& capture, IStreamProfilePolicy* policy,
                                size_t lastFrameBytes) {
    const HostStreamState& stream = capture.StreamState();
    const auto& quality = stream.quality;
    CadenceInputs in;
    in.queueDelayMs = quality.QueueDelayMs();
    in.congested = quality.Congested();
    in.severe = quality.Severe();
    in.policyIntervalUs = policy
                              ? policy->CalculateFrameIntervalUs(
                                    static_cast<uint32_t>(in.queueDelayMs * 1000), lastFrameBytes)
                              : 16'667;
    in.profile = stream.profile.load();
    in.smoothedRttMs = capture.Telemetry().SmoothedRttMs();
    in.lanOnly = stream.lanOnly.load();
    in.sustainedChange = capture.ChangeDetection().Runs().denseRun > kSustainedChangeFrames;
    return in;
}

}  // namespace

HostBroadcastEngine::HostBroadcastEngine(InteractionTargets interaction,
                                         hostaudio::AudioBroadcaster& screenAudio,
                                         hostprivacy::PrivacyOverlays& privacy,
                                         ActivityJournal& activity)
    : interaction_(interaction),
      screenAudio_(screenAudio),
      privacy_(privacy),
      activity_(activity),
      capture_(std::make_unique<HostCaptureSession>(streamState_, privacy_, activity_)) {
    // One wake for every connection: each sender waits on the latch for new video too.
    capture_->SetVideoAuNotify([this] { latch_.WakeSenders(); });
}

HostBroadcastEngine::~HostBroadcastEngine() {
    // At process exit, when nobody called Shutdown: both threads end within one of their
    // bounded waits once woken.
    running_ = false;
    encodeRunning_ = false;
    interactionRunning_ = false;
    latch_.WakeSenders();
    latch_.WakeEncoder();
    interactions_.Stop();
    if (encodeThread_.joinable()) {
        encodeThread_.join();
    }
    if (interactionThread_.joinable()) {
        interactionThread_.join();
    }
}

void HostBroadcastEngine::UseScreenSource(HostCaptureSession::ScreenSourceFactory factory) {
    std::lock_guard lock(engineMutex_);
    if (running_) {
        return;
    }
    capture_ =
        std::make_unique<HostCaptureSession>(streamState_, privacy_, activity_, std::move(factory));
    capture_->SetVideoAuNotify([this] { latch_.WakeSenders(); });
}

void HostBroadcastEngine::StartForNewViewer(bool viaRelay) {
    std::lock_guard lock(engineMutex_);
    ++viewerCount_;
    if (running_) {
        if (viaRelay) {
            capture_->TileKeyframes().AdmitRelayViewer();
        }
        capture_->TileKeyframes().Owe();
        return;
    }
    // No sender runs while the pipeline is stopped, so the latch may be reset here.
    latch_.Reset();
    KeepPicturesInHeap(true);
    capture_->Initialize();
    capture_->StartCaptureThread();
    if (viaRelay) {
        capture_->TileKeyframes().AdmitRelayViewer();
    }
    // What viewers queued before this start, their lock notice and first keys among
    // them, is carried out now as it would be a moment later.
    interactions_.Resume();
    interactionRunning_ = true;
    interactionThread_ = std::thread([this] {
        RunRemoteInteractionLoop(interactionRunning_, streamState_.remotePointer, interactions_,
                                 interaction_);
    });
    encodeRunning_ = true;
    encodeThread_ = std::thread([this] { EncodeLoop(); });
    running_ = true;
}

void HostBroadcastEngine::ReleaseViewer() {
    std::lock_guard lock(engineMutex_);
    if (viewerCount_ == 0) {
        return;
    }
    if (--viewerCount_ > 0) {
        return;
    }
    StopPipelineLocked();
    streamState_.profile = 0;
    common::Logger::GetCoreLogger()->info(
        "[BROADCAST] Last viewer left - capture pipeline stopped.");
}

void HostBroadcastEngine::Shutdown() {
    common::Logger::GetCoreLogger()->info("[BROADCAST] Shutting down the host pipeline.");
    std::lock_guard lock(engineMutex_);
    viewerCount_ = 0;
    StopPipelineLocked();
}

void HostBroadcastEngine::StopPipelineLocked() {
    // Neither thread joined here takes engineMutex_, and senders only wait on the latch
    // with a bounded wait, so joining under the engine lock cannot deadlock.
    const bool wasRunning = std::exchange(running_, false);
    // Before the joins: the buffers the pipeline's threads free give their tops back.
    KeepPicturesInHeap(false);
    encodeRunning_ = false;
    latch_.WakeSenders();
    latch_.WakeEncoder();
    if (encodeThread_.joinable()) {
        encodeThread_.join();
    }
    capture_->StopCaptureThread();
    interactionRunning_ = false;
    interactions_.Stop();
    if (interactionThread_.joinable()) {
        interactionThread_.join();
    }
    if (wasRunning) {
        // Releases still queued for departed viewers will not run now.
        interaction_.input.ReleaseAll();
    }
}

bool HostBroadcastEngine::ClaimTelemetryOwner(std::atomic<bool>& owner) {
    std::lock_guard lock(telemetryOwnerMutex_);
    if (telemetryOwner_ == nullptr) {
        telemetryOwner_ = &owner;
        owner = true;
    }
    return owner.load();
}

void HostBroadcastEngine::ReleaseTelemetryOwner(std::atomic<bool>& owner) {
    std::lock_guard lock(telemetryOwnerMutex_);
    if (telemetryOwner_ != &owner)
        return;
    capture_->ResetNetworkTelemetry();
    owner = false;
    telemetryOwner_ = nullptr;
}

bool HostBroadcastEngine::Running() const {
    std::lock_guard lock(engineMutex_);
    return running_;
}

int HostBroadcastEngine::ViewerCount() const {
    std::lock_guard lock(engineMutex_);
    return viewerCount_;
}

void HostBroadcastEngine::RequestKeyframe(uint64_t intactThrough) {
    std::lock_guard lock(engineMutex_);
    if (running_) {
        capture_->RequestKeyframeFromViewer(intactThrough);
    }
}

void HostBroadcastEngine::OnViewerAck(std::atomic<bool>& telemetryOwner, uint64_t frameSequence) {
    if (telemetryOwner.load())
        capture_->Telemetry().OnAck(frameSequence);
    else if (!TakeTelemetryFromALaggingOwner(telemetryOwner, frameSequence))
        return;
    // The encoder may be holding the next frame for the link to drain.
    latch_.WakeEncoder();
}

// The new owner's acknowledgements count from the frames sent to it from now on: what the
// lagging viewer left unacknowledged would hold the new owner's link, so the ledger starts
// afresh. The frame budget and the quality state carry on, as they do for the stream.
bool HostBroadcastEngine::TakeTelemetryFromALaggingOwner(std::atomic<bool>& taker,
                                                         uint64_t frameSequence) {
    std::lock_guard lock(telemetryOwnerMutex_);
    const int64_t lagNs = kTelemetryOwnerLagMs * 1'000'000;
    if (telemetryOwner_ == nullptr || !capture_->Telemetry().LagsBehind(frameSequence, lagNs))
        return false;
    capture_->Telemetry().Reset();
    telemetryOwner_->store(false);
    telemetryOwner_ = &taker;
    taker = true;
    common::Logger::GetCoreLogger()->info(
        "[BROADCAST] The viewer that paced the stream lags {} ms or more behind another - that "
        "one paces it now.",
        kTelemetryOwnerLagMs);
    return true;
}

void HostBroadcastEngine::SetCursorChannelActive(bool active) {
    capture_->SetCursorChannelActive(active);
}

void HostBroadcastEngine::SetVideoCodec(uint64_t viewer, uint8_t codec) {
    capture_->NoteViewerVideoCodec(viewer, codec);
}

void HostBroadcastEngine::OnViewerVideoFeedback(uint64_t viewer,
                                                const VideoFeedbackHeader& feedback) {
    capture_->OnViewerVideoFeedback(viewer, feedback);
}

void HostBroadcastEngine::OnViewerPlaneDigest(uint64_t viewer,
                                              const PlaneDigestWatermarkedHeader& digest,
                                              std::span<const uint8_t> rows) {
    capture_->OnViewerPlaneDigest(viewer, digest, rows);
}

void HostBroadcastEngine::RemoveViewer(uint64_t viewer) {
    capture_->RemoveViewerVideo(viewer);
}

void HostBroadcastEngine::EncodeLoop() {
    system::SystemPowerManager::ApplyThreadPriority(system::ThreadExecutionRole{0});
    std::unique_ptr<IStreamProfilePolicy> policy;
    int policyProfile = -1;
    size_t lastFrameBytes = 8'192;
    std::vector<uint8_t> payload;
    HostCaptureSession& capture = *capture_;
    const LinkTelemetry& telemetry = capture.Telemetry();
    // The cadence's pace: no encode before this, unless the link held the encoder back
    // since the last one, which paced it already.
    int64_t paceUntilNs = 0;
    bool linkHeld = false;

    while (encodeRunning_) {
        const int profile = streamState_.profile.load();
        if (profile != policyProfile) {
            if (policyProfile != -1) {
                capture.TileKeyframes().Owe();
            }
            policy = CreateStreamProfilePolicy(profile, streamState_.lanOnly);
            policyProfile = profile;
        }

        // The next frame is made once the last one was sent and the link has drained to
        // about one frame's worth, from the newest picture: what changed meanwhile rides
        // in it rather than behind a frame made ahead.
        const size_t room = capture.LinkFrameBytes();
        latch_.WaitForTaken(encodeRunning_, kEncoderWaitForTaken,
                            [&] { return telemetry.BytesInFlight() <= room; });
        const auto decision = latch_.DecideEncode(telemetry.BytesInFlight(), room);
        if (decision == FrameLatch::EncodeDecision::kSkip) {
            // Back to the wait, which a send or an acknowledgement ends.
            linkHeld = true;
            continue;
        }
        if (decision == FrameLatch::EncodeDecision::kEncodeAfterAbandon) {
            capture.TileKeyframes().Owe();
        }
        if (!linkHeld) {
            latch_.WaitUntil(encodeRunning_, paceUntilNs);
        }
        linkHeld = false;
        const int64_t encodeStart = platform::SteadyNowNs();
        capture.WaitForReadyFrame(kReadyFrameWaitMs);
        FrameHeader header;
        payload.clear();
        if (EncodeNextTileFrame(capture, header, payload)) {
            latch_.Publish(header, payload);
            lastFrameBytes = payload.size() + kFrameHeaderSize;
        } else {
            // Nothing to send: a millisecond for a new picture before the pace.
            capture.WaitForReadyFrame(1);
        }

        const Cadence cadence =
            ComputeEncodeCadence(ReadCadenceInputs(capture, policy.get(), lastFrameBytes));
        if (cadence.audioBitrate)
            screenAudio_.SetBitrate(*cadence.audioBitrate);
        paceUntilNs = encodeStart + cadence.intervalNs;
    }
}

}  // namespace velmor
