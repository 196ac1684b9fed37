/*
 * Opens its own connection to the X server and creates an override-redirect window on the root. It
 * then waits up to the hang limit for that window to be mapped, and only then focuses it and marks
 * it ready. WaitForInput drains the connection's events through NextEvent and refreshes the key
 * map when either the keyboard extension or the core protocol reports a change. It appends key and
 * button events to received_, which keeps its contents across calls. The pointer queries ask the
 * server directly over the same connection, and WaitForPointerAt polls PointerPosition until the
 * pointer arrives. The destructor cleans up only when the open succeeded.
 */
#include "tests/support/x11_test_window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <thread>

#include "tests/support/hang_limit.h"

namespace velmor::test {
namespace {

Display* AsDisplay(void* display) {
    return static_cast<Display*>(display);
}

// Waits for the next event for at most until `deadline`; false on time-out.
bool NextEvent(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline) {
    // XPending takes in whatever is already on the socket, so poll blocks only when nothing is
    // queued. It wakes when the connection becomes readable or the remaining time runs out, and
    // the loop checks again.
    while (XPending(display) == 0) {
        // The remaining time is truncated to whole milliseconds. With 0.7 ms left it becomes 0,
        // and the wait ends as a time-out instead of spinning on poll with a zero timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    XNextEvent(display, &event);
    return true;
}

}  // namespace

X11TestWindow::X11TestWindow(int x, int y, int width, int height, const char* windowClass) {
    Display* display = XOpenDisplay(nullptr);
    // Without a server, display_ stays null and ready_ stays false, and every other method checks
    // display_ before touching X.
    if (display == nullptr) {
        return;
    }
    display_ = display;
    // Told of every change of the key map, so a key remapped just before its press reads
    // as remapped, as toolkits that follow the keyboard extension do.
    int opcode = 0, xkbError = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    // xkbEvent_ receives the extension's base event code, which WaitForInput compares event types
    // against.
    if (XkbQueryExtension(display, &opcode, &xkbEvent_, &xkbError, &major, &minor)) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from reparenting, placing or delaying the map, so
    // the window lands exactly at (x, y).
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    window_ = window;
    if (windowClass != nullptr) {
        XClassHint hint{const_cast<char*>("velmor-test"), const_cast<char*>(windowClass)};
        XSetClassHint(display, window, &hint);
    }
    // Waits for this window's own MapNotify, which StructureNotifyMask selects; any other events
    // read in the meantime are dropped.
    XMapRaised(display, window);
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    XEvent event{};
    while (NextEvent(display, event, deadline)) {
        if (event.type == MapNotify && event.xmap.window == window) {
            // Focus is set only after the map because X refuses focus on a window that is not
            // viewable. XSync makes the focus take effect before the constructor returns and a
            // test sends keys.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
            ready_ = true;
            break;
        }
    }
}

X11TestWindow::~X11TestWindow() {
    if (display_ != nullptr) {
        XDestroyWindow(AsDisplay(display_), window_);
        XCloseDisplay(AsDisplay(display_));
    }
}

std::vector<ReceivedInput> X11TestWindow::WaitForInput(size_t count,
                                                       std::chrono::milliseconds timeout) {
    Display* display = AsDisplay(display_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    XEvent event{};
    // count is compared against every event recorded since construction, not only those from this
    // call. A second call with the same count therefore returns at once.
    while (display != nullptr && received_.size() < count && NextEvent(display, event, deadline)) {
        ReceivedInput input;
        // Keyboard-extension events share one event type, and only map changes are selected.
        // Refreshing on them makes the next XLookupString use the new mapping.
        if (event.type == xkbEvent_) {
            auto* xkb = reinterpret_cast<XkbEvent*>(&event);
            if (xkb->any.xkb_type == XkbMapNotify) {
                XkbRefreshKeyboardMapping(&xkb->map);
            }
            continue;
        }
        switch (event.type) {
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            case KeyPress:
            case KeyRelease: {
                input.kind = event.type == KeyPress ? ReceivedInput::Kind::kKeyPress
                                                    : ReceivedInput::Kind::kKeyRelease;
                char text[32] = {};
                KeySym keysym = NoSymbol;
                const int length = XLookupString(&event.xkey, text, sizeof(text), &keysym, nullptr);
                input.keysym = keysym;
                // XLookupString returns the number of bytes it stored; clamping at 0 turns a
                // negative result into empty text.
                input.text.assign(text, static_cast<size_t>(std::max(length, 0)));
                input.state = event.xkey.state;
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                input.kind = event.type == ButtonPress ? ReceivedInput::Kind::kButtonPress
                                                       : ReceivedInput::Kind::kButtonRelease;
                input.button = event.xbutton.button;
                input.x = event.xbutton.x;
                input.y = event.xbutton.y;
                input.state = event.xbutton.state;
                break;
            // Other selected events, such as ConfigureNotify from StructureNotifyMask, are read
            // but not recorded.
            default:
                continue;
        }
        received_.push_back(std::move(input));
    }
    return received_;
}

std::pair<int, int> X11TestWindow::PointerPosition() {
    Window root = 0, child = 0;
    int rootX = -1, rootY = -1, winX = 0, winY = 0;
    unsigned mask = 0;
    if (display_ == nullptr ||
        !XQueryPointer(AsDisplay(display_), DefaultRootWindow(AsDisplay(display_)), &root, &child,
                       &rootX, &rootY, &winX, &winY, &mask)) {
        // (-1, -1) is also returned when the pointer is on a screen other than the default root's.
        return {-1, -1};
    }
    return {rootX, rootY};
}

std::pair<int, int> X11TestWindow::WaitForPointerAt(int x, int y,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::pair<int, int> position = PointerPosition();
    while (position != std::make_pair(x, y) && std::chrono::steady_clock::now() < deadline) {
        // Each query is a round trip to the server, so every reading is the server's current
        // position, taken 2 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        position = PointerPosition();
    }
    return position;
}

unsigned X11TestWindow::PointerState() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // Without a connection the result is 0.
    if (display_ != nullptr) {
        XQueryPointer(AsDisplay(display_), DefaultRootWindow(AsDisplay(display_)), &root, &child,
                      &rootX, &rootY, &winX, &winY, &mask);
    }
    return mask;
}

}  // namespace velmor::test
