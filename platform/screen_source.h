#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/display_geometry.h"
#include "platform/screen_frame.h"

namespace velmor::platform {

// The label of the serial queue every source delivers its frames on.
inline constexpr const char* kScreenCaptureQueueName = "com.velmor.screencapture.samples";

// How a capture call ended: the caller retries after a temporary error and gives up
// after a permanent one.
enum class CaptureResult { kSuccess, kTemporaryError, kPermanentError };

struct ScreenSourceOptions {
    // Shortest time between two frames.
    int64_t minimumFrameIntervalUs = 16'666;
    // Frames delivered but not yet handled before the source skips reads.
    int32_t queueDepth = 3;
};

// What a started source reports. Every callback runs on the capture queue; any may
// be empty.
struct ScreenSourceCallbacks {
    std::function<void(const ScreenFrame& frame)> onFrame;
    // The source stopped for good (for example the display connection was lost).
    std::function<void(const std::string& reason)> onStopped;
    // The monitors changed: one came, went, moved or took another size.
    std::function<void()> onLayoutChanged;
};

// Frames of the captured rectangle: the monitor chosen for capture (the primary
// unless a viewer chose another, see captured_display.h), or all of them together.
// A change of the choice or of the monitors moves the rectangle at the next frame.
class ScreenSource {
  public:
    virtual ~ScreenSource() = default;

    // Whether this process may capture the display at all right now (on X11: the
    // display can be opened).
    virtual bool Reachable() = 0;
    // The captured rectangle as it is now.
    virtual common::Result<DisplayGeometry> QueryCapturedDisplay() = 0;

    // Starts delivering frames, one at a time and in order, on a serial queue named
    // kScreenCaptureQueueName. The callbacks must stay valid until Stop returns. A
    // failed start delivers nothing and needs no Stop; kInvalidArgument says the display
    // is there but cannot be read as it is (its depth), and the message says why.
    virtual common::Result<void> Start(const ScreenSourceOptions& options,
                                       ScreenSourceCallbacks callbacks) = 0;

    // Whether frames show the mouse pointer; a source starts without it. Any thread.
    virtual void SetShowsCursor(bool shows) = 0;

    // Stops delivery. When it returns no callback is running and none will run.
    // Harmless when not started. Must not be called from one of the callbacks.
    virtual void Stop() = 0;
};

// The source of this platform's display server.
std::unique_ptr<ScreenSource> CreateScreenSource();

}  // namespace velmor::platform
