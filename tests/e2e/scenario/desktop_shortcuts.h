#pragma once

#include <string>

struct _XDisplay;

namespace velmor::test {

// What a window manager does with its keyboard shortcuts on a machine's screen, for a
// screen that runs none: it holds Alt+Tab and Alt+F4 as passive grabs on the root
// window, so they reach it and not the focused window unless a window holds the whole
// keyboard; Alt+F4 asks the focused window to close, as a window manager's close does.
class DesktopShortcuts {
  public:
    explicit DesktopShortcuts(const std::string& display);
    ~DesktopShortcuts();
    DesktopShortcuts(const DesktopShortcuts&) = delete;
    DesktopShortcuts& operator=(const DesktopShortcuts&) = delete;

    // Connected, and both shortcuts are held.
    bool Ready() const { return ready_; }
    // Takes the shortcuts pressed since the last call (closing the window of each
    // Alt+F4); how many Alt+Tab and Alt+F4 presses reached it so far.
    int AltTabsTaken();
    int AltF4sTaken();
    // Another client holds the keyboard: a grab of it is refused as already grabbed.
    bool KeyboardHeldByAnother();

  private:
    void TakePending();
    void CloseFocusedWindow();

    _XDisplay* display_ = nullptr;
    bool ready_ = false;
    unsigned int tab_ = 0;
    unsigned int f4_ = 0;
    int altTabs_ = 0;
    int altF4s_ = 0;
};

// The X keycode that types `keysymName` ("F4", "Tab") on `display`; 0 when unknown.
int KeycodeOf(const std::string& display, const std::string& keysymName);

}  // namespace velmor::test
