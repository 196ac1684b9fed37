#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/display_sleep.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

// The server keeps a suspension only while the connection that asked for it is open,
// so the hold owns a connection of its own for its whole life.
class X11DisplaySleepBlocker final : public DisplaySleepBlocker {
  public:
    ~X11DisplaySleepBlocker() override { Release(holdId_); }

    int Hold(uint32_t& holdId) override {
        if (display_ == nullptr) {
            Display* display = OpenX11Display();
            if (display == nullptr) {
                return kDisplaySleepNoDisplay;
            }
            if (!CanSuspend(display)) {
                XCloseDisplay(display);
                return kDisplaySleepNoExtension;
            }
            XScreenSaverSuspend(display, True);
            XSync(display, False);
            display_ = display;
            holdId_ = ++lastHoldId_;
        }
        holdId = holdId_;
        return 0;
    }

    void Release(uint32_t holdId) override {
        if (display_ == nullptr || holdId != holdId_) {
            return;
        }
        XScreenSaverSuspend(display_, False);
        XCloseDisplay(display_);
        display_ = nullptr;
        holdId_ = 0;
    }

  private:
    static bool CanSuspend(Display* display) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return XScreenSaverQueryExtension(display, &eventBase, &errorBase) &&
               XScreenSaverQueryVersion(display, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 1));
    }

    Display* display_ = nullptr;
    uint32_t holdId_ = 0;
    uint32_t lastHoldId_ = 0;
};

}  // namespace

std::unique_ptr<DisplaySleepBlocker> CreateDisplaySleepBlocker() {
    return std::make_unique<X11DisplaySleepBlocker>();
}

}  // namespace velmor::platform
