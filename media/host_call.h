#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "media/call_media_decoder.h"
#include "media/call_registry.h"
#include "media/call_state.h"
#include "media/camera_permission.h"

namespace velmor::hostcall {

// The meeting this process hosts: its model as the interface draws it (this machine is
// participant 0), the decoder of its members' pictures, the registry of its members
// and where their camera questions go.
struct HostCall {
    // `requestKeyframe` asks the local camera's encoder for a keyframe (a member joined).
    explicit HostCall(std::function<void()> requestKeyframe)
        : registry(state, decoder, std::move(requestKeyframe)) {}
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

    // Starts the meeting this machine hosts, with nobody in it but this machine, named
    // `hostName`, its microphone and camera as given; its model starts afresh.
    void StartMeeting(std::string hostName, bool mic, bool camera) {
        state.Clear();
        registry.StartMeeting();
        registry.SetHostName(std::move(hostName));
        registry.SetHostDeviceState(mic, camera);
        registry.BroadcastRoster();
    }

    call::CallState state;
    call::CallMediaDecoder decoder;
    CallRegistry registry;
    CameraPermissionQuestion cameraQuestion;
    // Members' camera frames refused for lack of the local user's approval, over all
    // members: the line that tells of them is said now and then, not for every frame.
    std::atomic<uint32_t> unapprovedCameraDrops{0};
};

}  // namespace velmor::hostcall
