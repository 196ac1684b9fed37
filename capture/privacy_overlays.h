#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/display_blanker.h"

// Privacy mode: the host's own monitors show black while a viewer works, and the
// viewer keeps seeing the real desktop. On X11 a capture cannot leave chosen windows
// out, so instead of covering the screens with windows the monitors' gamma ramps go
// black: the framebuffer, and so the capture, stays intact.
namespace velmor::hostprivacy {

// The capture privacy mode works beside: each change of what the monitors show owes
// the viewers a whole picture.
class CaptureFilter {
  public:
    virtual void RefreshContentFilter() = 0;

  protected:
    ~CaptureFilter() = default;
};

// The host's privacy mode. The host service owns one and hands it to its capture
// session and its viewer connections; a test builds its own with an in-memory blanker.
class PrivacyOverlays {
  public:
    // Without a blanker, the platform's is made when privacy mode is first turned on.
    explicit PrivacyOverlays(std::shared_ptr<platform::DisplayBlanker> blanker = nullptr);
    // Gives the monitors their picture back if privacy mode is still on.
    ~PrivacyOverlays();
    PrivacyOverlays(const PrivacyOverlays&) = delete;
    PrivacyOverlays& operator=(const PrivacyOverlays&) = delete;

    // True while privacy mode is on.
    bool Active() const { return active_.load(std::memory_order_acquire); }
    // Turns privacy mode on; true when it is on afterwards. Refused (false, with an
    // error line in the log) while no capture is attached, and where the display
    // server cannot black the monitors out.
    bool Enable();
    // Turns privacy mode off and gives the monitors their picture back. Harmless when off.
    void Disable();
    // Called on every change of the monitors while capture runs: monitors that came
    // while privacy mode is on go black too, and the capture is told.
    void OnDisplayLayoutChanged();
    // Windows the capture must leave out: none, since no window covers the screens.
    std::vector<uint32_t> OverlayWindowIds() const;
    // Always false; nothing in the system calls it.
    bool CursorsBlanked() const;
    // Does nothing; nothing in the system calls it.
    void RestoreCursorsIfOrphaned();

    // The running capture, told of every change while attached; it must detach before
    // it goes.
    void AttachCapture(CaptureFilter& capture);
    // Detaches `capture` if it is the one attached.
    void DetachCapture(const CaptureFilter& capture);

  private:
    platform::DisplayBlanker& Blanker() REQUIRES(blankMutex_);
    void RefreshCapture();

    std::atomic<bool> active_{false};
    // Keeps the capture from detaching while a refresh is inside it.
    Mutex captureMutex_;
    CaptureFilter* capture_ GUARDED_BY(captureMutex_) = nullptr;
    // Guards the blanker and keeps the mode flag in step with what the monitors show
    // when Enable and Disable race.
    Mutex blankMutex_;
    std::shared_ptr<platform::DisplayBlanker> blanker_ GUARDED_BY(blankMutex_);
};

}  // namespace velmor::hostprivacy
