#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::media {

// The switches of the local call camera and microphone. The interface alone writes
// them; the push loops, the broadcasters and the viewer's camera uplink read them.
// Only the value 1 means on.
struct MediaGate {
    std::atomic<uint8_t> camera{0};
    std::atomic<uint8_t> microphone{0};

    bool CameraOn() const { return camera.load() == 1; }
    bool MicrophoneOn() const { return microphone.load() == 1; }
};

}  // namespace velmor::media
