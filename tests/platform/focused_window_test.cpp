#include "platform/focused_window.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

// The focused window's class is found on the window itself or, for a toolkit that
// focuses a child of its top-level window (xterm's text area), on the nearest window
// above that names one; no focus names nothing.
TEST(FocusedWindowTest, NamesTheClassOfTheFocusedWindowOrOfTheNearestOneAbove) {
    test::XvfbServer xvfb(320, 200);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Window top = XCreateSimpleWindow(display, root, 0, 0, 320, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>("xterm"), const_cast<char*>("XTerm")};
    XSetClassHint(display, top, &hint);
    const Window text = XCreateSimpleWindow(display, top, 0, 0, 300, 180, 0, 0, 0);
    XMapWindow(display, text);
    XMapWindow(display, top);
    XSync(display, False);

    const struct {
        const char* what;
        Window focus;
        const char* windowClass;
    } cases[] = {
        {"the top-level window", top, "XTerm"},
        {"its child", text, "XTerm"},
        {"no window", None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XSetInputFocus(display, c.focus, RevertToNone, CurrentTime);
        XSync(display, False);
        EXPECT_EQ(FocusedWindowClass(), c.windowClass);
    }
    XCloseDisplay(display);
}

}  // namespace
}  // namespace velmor::platform
