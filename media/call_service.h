#pragma once

#include <memory>

#include "media/audio/loudspeaker.h"
#include "media/audio/mic_broadcaster.h"
#include "media/audio/players_in_use.h"
#include "media/camera_broadcaster.h"
#include "media/devices/camera_preview.h"
#include "media/host_call.h"
#include "media/media_gate.h"
#include "platform/camera_source.h"

namespace velmor::media {

// The calls and media side of the application, from start-up to quit: the switches of
// the local camera and microphone, the loudspeaker, the local camera, its encoder and
// the microphone's, the players of what peers send, and the meeting this process hosts. The
// application builds one and hands it by reference to the host's connections, the viewer's sessions
// and the interface; a test builds its own.
struct CallService {
    // The local camera's pictures feed the hosted meeting's own tile and the camera's
    // encoder.
    explicit CallService(std::unique_ptr<platform::CameraSource> cameraSource);
    // With this machine's cameras.
    CallService();
    CallService(const CallService&) = delete;
    CallService& operator=(const CallService&) = delete;

    MediaGate gate;
    // What the players put out, which the microphone's echo canceller and the host's
    // system-audio capture follow.
    audio::Loudspeaker loudspeaker;
    camera::CameraBroadcaster cameraBroadcaster{gate};
    hostaudio::MicBroadcaster micBroadcaster{gate, loudspeaker.reference};
    vieweraudio::Players players{loudspeaker};
    hostcall::HostCall hostCall{[this] { cameraBroadcaster.RequestKeyframe(); }};
    // Last, so it goes first: the camera stops before what its pictures feed.
    CameraPreview localCamera;
};

}  // namespace velmor::media
