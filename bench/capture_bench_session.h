#pragma once

// A capture session on a scripted display, marked running without its threads, so a
// benchmark drives the intake, the capture loop's turns and the encoder itself on a
// manual clock.

#include <memory>

#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"

namespace velmor::bench {

class CaptureBenchSession {
  public:
    CaptureBenchSession(int32_t width, int32_t height)
        : width_(width),
          height_(height),
          screen_(std::make_shared<platform::MemoryScreen>(
              platform::DisplayGeometry{0, 0, width, height})),
          session_([screen = screen_] {
              return std::make_unique<platform::MemoryScreenSource>(screen);
          }) {
        hostprivacy::SetDisplayBlanker(std::make_unique<platform::MemoryDisplayBlanker>(
            std::make_shared<platform::MemoryMonitors>()));
        session_.Initialize();
        session_.running = 1;
    }
    ~CaptureBenchSession() { hostprivacy::SetDisplayBlanker(nullptr); }
    CaptureBenchSession(const CaptureBenchSession&) = delete;
    CaptureBenchSession& operator=(const CaptureBenchSession&) = delete;

    HostCaptureSession& Session() { return session_; }
    platform::ManualClock& Clock() { return clock_; }
    void Show(const platform::ScreenFrame& frame, bool withBuffer) {
        session_.DepositAppleFrame(frame.Data(), static_cast<uint64_t>(frame.stride),
                                   static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 0,
                                   withBuffer ? &frame : nullptr);
    }

  private:
    int32_t width_;
    int32_t height_;
    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
    std::shared_ptr<platform::MemoryScreen> screen_;
    HostCaptureSession session_;
};

}  // namespace velmor::bench
