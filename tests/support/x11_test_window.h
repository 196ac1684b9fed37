#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// What a test window received from the X server.
struct ReceivedInput {
    enum class Kind { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease };
    Kind kind = Kind::kKeyPress;
    // Key events: the keysym and text the window's own keyboard lookup produced, with the
    // modifier state at the time.
    uint64_t keysym = 0;
    std::string text;
    unsigned state = 0;
    // Button events: the X button number and the position inside the window.
    unsigned button = 0;
    int x = 0;
    int y = 0;
};

// A mapped, focused window on $DISPLAY that records the key and button events sent to it.
class X11TestWindow {
  public:
    // Covers (x, y, width, height) of the screen, above everything, without a window
    // manager's involvement; its WM_CLASS names `windowClass` when that is given, as an
    // application's does. Check Ready() before use.
    X11TestWindow(int x, int y, int width, int height, const char* windowClass = nullptr);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    bool Ready() const { return ready_; }
    // Waits until `count` key or button events arrived, or `timeout` passed; returns
    // every such event received so far (motion is not recorded).
    std::vector<ReceivedInput> WaitForInput(size_t count,
                                            std::chrono::milliseconds timeout = kHangLimit);
    // The pointer's position on the screen, or (-1, -1) when it cannot be read.
    std::pair<int, int> PointerPosition();
    // Polls until the pointer is at (x, y) or `timeout` passed; the last position read.
    // Injected input travels on another connection, so it lands a little later.
    std::pair<int, int> WaitForPointerAt(int x, int y,
                                         std::chrono::milliseconds timeout = kHangLimit);
    // The modifier and button state bits the server reports for the pointer now.
    unsigned PointerState();

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool ready_ = false;
    // The keyboard extension's event code; -1 without it.
    int xkbEvent_ = -1;
    std::vector<ReceivedInput> received_;
};

}  // namespace velmor::test
