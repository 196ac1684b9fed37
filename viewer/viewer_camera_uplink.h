#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "media/camera_broadcaster.h"
#include "media/media_gate.h"
#include "viewer/viewer_session.h"

namespace velmor {

// Sends this machine's camera to the session's host while the camera is switched on
// (`gate`), the host speaks call media and the host has allowed the camera (the
// session's cameraAllowed, from the roster). Each session holds its own subscription
// to the local camera's broadcaster, so nothing is encoded for a session that does
// not send. The thread ends within a second of the session's running flag clearing,
// and is stopped (at once) and joined when the object goes.
class ViewerCameraUplink {
  public:
    // `gate` and `broadcaster` outlive this.
    ViewerCameraUplink(std::shared_ptr<ViewerSession> session, const media::MediaGate& gate,
                       camera::CameraBroadcaster& broadcaster);
    ~ViewerCameraUplink();
    ViewerCameraUplink(const ViewerCameraUplink&) = delete;
    ViewerCameraUplink& operator=(const ViewerCameraUplink&) = delete;

  private:
    void Run(std::stop_token stop);
    bool CameraWanted() const;
    // Waits up to `ms`, ending early once the session stops or at once on `stop`.
    void Pause(const std::stop_token& stop, int ms) const;

    std::shared_ptr<ViewerSession> session_;
    const media::MediaGate& gate_;
    camera::CameraBroadcaster& broadcaster_;
    std::jthread thread_;
};

}  // namespace velmor
