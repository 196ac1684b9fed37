/*
 * Bundles one HostCaptureSession with an in-memory screen, monitors and display blanker, and with
 * a manual clock that stays installed for the object's whole life. Every screen source the session
 * asks for shares the same MemoryScreen. Show does not go through a source: it hands a frame's
 * bytes straight to DepositFrame.
 */
#pragma once

// A capture session on a scripted 1920x1080 display, marked running without its threads,
// so a benchmark drives the intake, the capture loop's turns and the encoder itself on a
// manual clock.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"

namespace velmor::bench {

inline constexpr int32_t kWidth = 1920;
inline constexpr int32_t kHeight = 1080;
// Computed in size_t at 4 bytes per pixel: 1920 * 1080 * 4 gives 8,294,400 bytes.
inline constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

class CaptureBenchSession {
  public:
    CaptureBenchSession()
        : screen_(std::make_shared<platform::MemoryScreen>(
              platform::DisplayGeometry{0, 0, kWidth, kHeight})),
          session_(stream_, privacy_, [screen = screen_] {
              return std::make_unique<platform::MemoryScreenSource>(screen);
          }) {
        session_.Initialize();
        session_.RunWithoutThreads();
    }
    CaptureBenchSession(const CaptureBenchSession&) = delete;
    CaptureBenchSession& operator=(const CaptureBenchSession&) = delete;

    HostCaptureSession& Session() { return session_; }
    platform::ManualClock& Clock() { return clock_; }
    // With withBuffer false the session gets only the pixel pointer, stride and size, and a null
    // frame pointer.
    void Show(const platform::ScreenFrame& frame, bool withBuffer) {
        session_.DepositFrame(frame.Data(), static_cast<uint64_t>(frame.stride),
                              static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight), 0,
                              withBuffer ? &frame : nullptr);
    }

  private:
    // Declared first, so the clock override is in place before the screen, the overlays and the
    // session are built, and it is destroyed after all of them.
    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
    std::shared_ptr<platform::MemoryScreen> screen_;
    HostStreamState stream_;
    hostprivacy::PrivacyOverlays privacy_{std::make_unique<platform::MemoryDisplayBlanker>(
        std::make_shared<platform::MemoryMonitors>())};
    HostCaptureSession session_;
};

}  // namespace velmor::bench
