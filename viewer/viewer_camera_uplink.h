#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "media/camera_broadcaster.h"
#include "viewer/viewer_session.h"

namespace velmor {

// Sends this machine's camera to the session's host while the camera is switched on
// (MediaGate), the host speaks call media and the host has allowed the camera (the
// session's cameraAllowed, from the roster). Each session holds its own subscription
// to the process's camera broadcaster, so nothing is encoded for a session that does
// not send. The thread ends within a second of the session's running flag clearing,
// and is stopped (at once) and joined when the object goes.
class ViewerCameraUplink {
  public:
    explicit ViewerCameraUplink(
        std::shared_ptr<ViewerSession> session,
        camera::CameraBroadcaster& broadcaster = camera::CameraBroadcaster::Instance());
    ~ViewerCameraUplink();
    ViewerCameraUplink(const ViewerCameraUplink&) = delete;
    ViewerCameraUplink& operator=(const ViewerCameraUplink&) = delete;

  private:
    void Run(std::stop_token stop);
    bool CameraWanted() const;
    // Waits up to `ms`, ending early once the session stops or at once on `stop`.
    void Pause(const std::stop_token& stop, int ms) const;

    std::shared_ptr<ViewerSession> session_;
    camera::CameraBroadcaster& broadcaster_;
    std::jthread thread_;
};

}  // namespace velmor
