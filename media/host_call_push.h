#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "media/call_service.h"
#include "platform/wake_signal.h"

namespace velmor::hostcall {

// The host's own camera and microphone, pushed to every call member while the local
// user has the device switched on (MediaGate) and someone is in the call. Two threads,
// started once at launch and stopped at quit; starting twice or stopping without a
// start does nothing. The application owns one; going away stops it.
class HostCallBroadcast {
  public:
    // Pushes `calls`' camera and microphone to its hosted call; `calls` outlives this.
    explicit HostCallBroadcast(media::CallService& calls) : calls_(calls) {}
    ~HostCallBroadcast() { Stop(); }
    HostCallBroadcast(const HostCallBroadcast&) = delete;
    HostCallBroadcast& operator=(const HostCallBroadcast&) = delete;

    void Start();
    void Stop();

  private:
    template <typename Source>
    void PushLoop(Source source);
    // Waits `limit` unless stopped first.
    void Pause(std::chrono::milliseconds limit);

    media::CallService& calls_;
    std::atomic<bool> stop_{true};
    // Announced when stop_ is set, so that no push loop waits out its pause.
    platform::WakeSignal stopped_;
    std::thread cameraThread_;
    std::thread microphoneThread_;
};

}  // namespace velmor::hostcall
