#include "viewer/viewer_camera_uplink.h"

#include <chrono>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "media/media_gate.h"
#include "protocol/camera_message.h"

namespace velmor {

namespace {

constexpr int kFrameWaitMs = 200;
constexpr int kIdleMs = 200;
constexpr int kDeviceRetryMs = 1000;
constexpr int kPauseSliceMs = 20;

}  // namespace

ViewerCameraUplink::ViewerCameraUplink(std::shared_ptr<ViewerSession> session,
                                       camera::CameraBroadcaster& broadcaster)
    : session_(std::move(session)), broadcaster_(broadcaster) {
    thread_ = std::thread([this] { Run(); });
}

ViewerCameraUplink::~ViewerCameraUplink() {
    thread_.join();
}

bool ViewerCameraUplink::CameraWanted() const {
    return media::MediaGate::Instance().CameraOn() && session_->hostHasCallMedia.load() &&
           session_->cameraAllowed.load();
}

void ViewerCameraUplink::Pause(int ms) const {
    for (int waited = 0; waited < ms && session_->running.load() && g_appRunning.load();
         waited += kPauseSliceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseSliceMs));
    }
}

void ViewerCameraUplink::Run() {
    auto log = common::Logger::GetCoreLogger();
    uint64_t subscription = 0;
    bool warned = false;
    camera::EncodedCameraFrame frame;
    while (g_appRunning.load() && session_->running.load()) {
        if (!CameraWanted()) {
            if (subscription != 0) {
                broadcaster_.Unsubscribe(subscription);
                log->info("[CALL] Camera uplink stopped.");
            }
            subscription = 0;
            warned = false;
            Pause(kIdleMs);
            continue;
        }
        if (subscription == 0) {
            subscription = broadcaster_.Subscribe();
            if (subscription == 0) {
                if (!warned) {
                    log->warn(
                        "[CALL] Camera is on but no device could be opened - pick one in "
                        "Settings > Devices.");
                }
                warned = true;
                Pause(kDeviceRetryMs);
                continue;
            }
            broadcaster_.RequestKeyframe();
            log->info("[CALL] Camera uplink started.");
            warned = false;
        }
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
    if (subscription != 0)
        broadcaster_.Unsubscribe(subscription);
}

}  // namespace velmor
