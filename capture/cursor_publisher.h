#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "base/thread_annotations.h"
#include "capture/cursor_packet.h"
#include "capture/host_stream_state.h"
#include "platform/cursor_source.h"

namespace velmor {

// The thread that sends the host pointer's shape (checked about every 100 ms, read
// again only after the display server reported another) and position (about every
// 16 ms, on change) to `broadcaster` while capture runs. The capture session owns one.
class CursorPublisher {
  public:
    // `remote` tells a viewer's pointer moves from the host user's; both outlive the
    // publisher.
    CursorPublisher(const RemotePointer& remote, hostcursor::CursorBroadcaster& broadcaster)
        : remote_(remote), broadcaster_(broadcaster) {}
    ~CursorPublisher() { Stop(); }
    CursorPublisher(const CursorPublisher&) = delete;
    CursorPublisher& operator=(const CursorPublisher&) = delete;

    // Starts the thread; does nothing when it already runs.
    void Start();
    // Stops and joins the thread when it runs.
    void Stop();

  private:
    void Loop();
    // Sleeps for `interval` unless stopped first; false once stopped.
    bool SleepWhileRunning(std::chrono::milliseconds interval);
    void CaptureShape(platform::CursorSource& source);
    // Publishes the stored shape when it changed, or when a publish was forced.
    void CheckShape(uint64_t& lastShapeId);

    const RemotePointer& remote_;
    hostcursor::CursorBroadcaster& broadcaster_;
    // The latest captured pointer shape.
    Mutex shapeMutex_;
    hostcursor::CursorShape shape_ GUARDED_BY(shapeMutex_);
    bool shapeCaptured_ GUARDED_BY(shapeMutex_) = false;
    std::atomic<bool> forcePublishShape_{true};

    std::atomic<bool> running_{false};
    // Serialises start and stop, so a start never replaces a thread still being joined.
    Mutex lifecycleMutex_;
    std::thread thread_ GUARDED_BY(lifecycleMutex_);
    // Taken around the stop, so the thread cannot miss it between its look and its wait.
    Mutex wakeMutex_;
    std::condition_variable wake_;
};

namespace hostcursor {

// A position packet's values.
struct CursorPosition {
    int16_t x = 0;
    int16_t y = 0;
    bool visible = false;

    bool operator==(const CursorPosition&) const = default;
};

// The pointer relative to the captured rectangle's top-left corner, in the picture's
// pixels, and whether it lies on that rectangle.
CursorPosition PositionOnCapturedDisplay(const platform::PointerLocation& location);

// Whether the pointer at (x, y) counts as moved by the host's own user rather than
// by a viewer: not when a viewer injected a mouse event in the last 250 ms, nor when
// the pointer is within 8 pixels of where a viewer last put it.
bool IsHostMove(int32_t x, int32_t y, int32_t remoteX, int32_t remoteY, int64_t lastRemoteInjectMs,
                int64_t nowMs);

}  // namespace hostcursor
}  // namespace velmor
