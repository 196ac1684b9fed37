#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_gate.h"

namespace velmor::camera {

struct EncodedCameraFrame {
    // Frames the broadcaster encoded before this one; shared by all subscribers.
    uint32_t sequence = 0;
    uint64_t captureTimeUs = 0;  // steady clock, when encoded
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> bytes;  // one VP8 frame
};

// Encodes the local camera's pictures to VP8 once and hands a copy of each frame to
// every subscriber: the host's push to its call members and each viewer session's
// camera uplink. Nothing is encoded while nobody subscribes.
class CameraBroadcaster {
  public:
    static constexpr size_t kQueueFrames = 5;

    // 0 while the camera gate is off; otherwise a new id (never reused) with an empty
    // queue, and the next frame is a keyframe.
    uint64_t Subscribe();
    // Drops the queue and wakes its waiters.
    void Unsubscribe(uint64_t id);
    // Moves the subscriber's oldest frame out, waiting up to timeoutMs for one. False
    // on time-out or once the id is gone; an unknown id sleeps the time-out first, so
    // a caller with a stale id does not spin.
    bool WaitForFrame(uint64_t id, EncodedCameraFrame& frame, int timeoutMs);
    // Camera queue only (one picture at a time): B, G, R, A, rows packed. A consumer
    // that does not read loses its oldest frames; the camera never waits for it.
    void SubmitCapturedFrame(int width, int height, const uint8_t* pixels, size_t length);
    void RequestKeyframe();
    bool HasSubscribers() const;

    // Subscriptions are refused while `gate`'s camera is off; `gate` outlives this.
    explicit CameraBroadcaster(const media::MediaGate& gate);
    ~CameraBroadcaster();
    CameraBroadcaster(const CameraBroadcaster&) = delete;
    CameraBroadcaster& operator=(const CameraBroadcaster&) = delete;

  private:
    struct Impl;
    const media::MediaGate& gate_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::camera
