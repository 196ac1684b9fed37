/*
 * Runs one thread per session that, while CameraWanted holds, subscribes to the local camera
 * broadcaster, waits for each encoded frame and hands it to the session as a camera message
 * through SendBytesAndWait. When the camera stops being wanted, the subscription is dropped and
 * the thread idles in 200 ms steps. When no device opens, a warning is logged once and the
 * subscription is retried every second. All waits are made of short slices, so the thread soon
 * notices the stop token, the session's running flag and the app flag.
 */
#include "viewer/viewer_camera_uplink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "protocol/camera_message.h"

namespace velmor {

namespace {

// Each wait for a frame is capped, so the loop checks CameraWanted and the stop flags again at
// least every 200 ms.
constexpr int kFrameWaitMs = 200;
constexpr int kIdleMs = 200;
constexpr int kDeviceRetryMs = 1000;
// A 1000 ms device retry is made of up to 50 Pause slices of 20 ms each.
constexpr int kPauseSliceMs = 20;

}  // namespace

ViewerCameraUplink::ViewerCameraUplink(std::shared_ptr<ViewerSession> session,
                                       const media::MediaGate& gate,
                                       camera::CameraBroadcaster& broadcaster)
    : session_(std::move(session)), gate_(gate), broadcaster_(broadcaster) {
    // thread_ is declared last, so the thread starts only once session_, gate_ and broadcaster_
    // are set.
    thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

// Members are destroyed in reverse order, so thread_ goes first: the jthread requests stop and
// joins while session_ and the references are still valid.
ViewerCameraUplink::~ViewerCameraUplink() = default;

bool ViewerCameraUplink::CameraWanted() const {
    // All three must hold. The session flags are atomics, read fresh on each pass of Run.
    return gate_.CameraOn() && session_->hostHasCallMedia.load() && session_->cameraAllowed.load();
}

// The session's flags announce nothing, so they are looked at every kPauseSliceMs.
void ViewerCameraUplink::Pause(const std::stop_token& stop, int ms) const {
    // The mutex and condition variable are local and never notified. They exist only so wait_for
    // can wake on the stop token, and the always-false predicate makes every other wait last a
    // full slice.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // Example: ms = 1000 gives at most 50 slices of 20 ms, and both running flags are read again
    // before each slice.
    for (int waited = 0; waited < ms && session_->running.load() && g_appRunning.load();
         waited += kPauseSliceMs) {
        stopped.wait_for(lock, stop, std::chrono::milliseconds(kPauseSliceMs),
                         [] { return false; });
        if (stop.stop_requested())
            return;
    }
}

void ViewerCameraUplink::Run(std::stop_token stop) {
    auto log = common::Logger::GetCoreLogger();
    uint64_t subscription = 0;
    bool warned = false;
    camera::EncodedCameraFrame frame;
    while (!stop.stop_requested() && g_appRunning.load() && session_->running.load()) {
        if (!CameraWanted()) {
            // Dropping the subscription frees this session's place at the broadcaster. warned is
            // reset so that a later device failure is warned of again.
            if (subscription != 0) {
                broadcaster_.Unsubscribe(subscription);
                log->info("[CALL] Camera uplink stopped.");
            }
            subscription = 0;
            warned = false;
            Pause(stop, kIdleMs);
            continue;
        }
        if (subscription == 0) {
            // Subscribe returns 0 when no camera device could be opened, so 0 also stands for "not
            // subscribed" throughout this loop.
            subscription = broadcaster_.Subscribe();
            if (subscription == 0) {
                if (!warned) {
                    log->warn(
                        "[CALL] Camera is on but no device could be opened - pick one in "
                        "Settings > Devices.");
                }
                warned = true;
                Pause(stop, kDeviceRetryMs);
                continue;
            }
            broadcaster_.RequestKeyframe();
            log->info("[CALL] Camera uplink started.");
            warned = false;
        }
        // A timeout only loops back, so the wanted and stop checks run again.
        if (!broadcaster_.WaitForFrame(subscription, frame, kFrameWaitMs))
            continue;
        CameraHeader header;
        header.sequence = frame.sequence;
        header.captureTimeUs = frame.captureTimeUs;
        header.width = frame.width;
        header.height = frame.height;
        // A frame over the message's limit is refused here and not sent.
        if (const auto message = EncodeCameraMessage(header, frame.bytes))
            session_->SendBytesAndWait(message->data(), message->size());
    }
    // Reached on stop, on app exit or when the session stops. A live subscription is released so
    // the broadcaster no longer serves it.
    if (subscription != 0)
        broadcaster_.Unsubscribe(subscription);
}

}  // namespace velmor
