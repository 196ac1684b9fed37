#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>

#include "platform/captured_display.h"

namespace velmor::platform {
namespace {

// Per thread because Xlib calls its one error handler on the thread whose request failed.
thread_local X11ErrorTrap* t_activeTrap = nullptr;

int IgnoreUntrappedX11Error(Display*, XErrorEvent*) {
    // Xlib's default handler ends the process. A failed request outside a trap is a
    // stale window or a raced resize; the caller notices from the result it gets.
    return 0;
}

int OnX11Error(Display* display, XErrorEvent* event) {
    if (t_activeTrap == nullptr) {
        return IgnoreUntrappedX11Error(display, event);
    }
    t_activeTrap->Record(event->error_code);
    return 0;
}

// Xlib's default ends the process when a connection breaks. Returning lets the
// connection's own exit handler mark it lost instead.
int OnX11ConnectionBroken(Display*) {
    return 0;
}

void KeepLostConnection(Display*, void*) {
    // Returning instead of exiting leaves the connection marked dead inside Xlib.
}

void InstallProcessHandlers() {
    // Process-wide because Xlib's threading and its error handlers are the library's, set
    // up once for every connection of the process.
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetIOErrorHandler(OnX11ConnectionBroken);
        XSetErrorHandler(OnX11Error);
    });
}

}  // namespace

_XDisplay* OpenX11Display() {
    InstallProcessHandlers();
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, KeepLostConnection, nullptr);
    }
    return display;
}

void SurviveX11ServerLoss(_XDisplay* display) {
    InstallProcessHandlers();
    XSetIOErrorHandler(OnX11ConnectionBroken);
    XSetErrorHandler(OnX11Error);
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, KeepLostConnection, nullptr);
    }
}

common::Result<std::unique_ptr<X11Connection>> X11Connection::Open() {
    InstallProcessHandlers();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        return common::Fail(common::ErrorCode::kPlatformFailure,
                            std::string("cannot open X display \"") + (name ? name : "") + "\"",
                            common::ErrorCategory::kPlatform);
    }
    std::unique_ptr<X11Connection> connection(new X11Connection());
    connection->display_ = display;
    XSetIOErrorExitHandler(display, &X11Connection::OnConnectionLost, connection.get());
    return connection;
}

X11Connection::~X11Connection() {
    // A lost connection's memory and socket are left to the process: closing it could
    // wait for ever.
    if (display_ != nullptr && !Lost()) {
        XCloseDisplay(display_);
    }
}

void X11Connection::OnConnectionLost(Display*, void* self) {
    // Returning instead of exiting leaves the connection marked dead inside Xlib.
    static_cast<X11Connection*>(self)->lost_.store(true, std::memory_order_release);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), previous_(t_activeTrap) {
    t_activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    t_activeTrap = previous_;
}

void X11ErrorTrap::Record(int errorCode) {
    if (errorCode_ == 0) {
        errorCode_ = errorCode;
    }
}

bool X11ErrorTrap::Failed() {
    XSync(display_, False);
    return errorCode_ != 0;
}

namespace {

// The screen's size as the server has it now. Xlib's DisplayWidth keeps the size the
// connection opened with until that connection itself handles a RandR screen change,
// which a connection that never selects those events (the injector's, the cursor's)
// never does: after `xrandr --fb` turns every monitor off, it would still measure the
// old screen. The root window always has the screen's size.
DisplayGeometry ScreenNow(Display* display) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                     &depth) == 0) {
        return {0, 0, DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display))};
    }
    return {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

}  // namespace

DisplayLayout QueryDisplayLayout(Display* display) {
    DisplayLayout layout;
    layout.screen = ScreenNow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (monitors == nullptr) {
        return layout;
    }
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        if (monitor.width <= 0 || monitor.height <= 0) {
            continue;
        }
        const DisplayGeometry geometry{monitor.x, monitor.y, monitor.width, monitor.height};
        if (monitor.primary) {
            layout.monitors.insert(layout.monitors.begin(), geometry);
        } else {
            layout.monitors.push_back(geometry);
        }
    }
    XRRFreeMonitors(monitors);
    return layout;
}

DisplayGeometry QueryCapturedDisplayGeometry(Display* display) {
    return CapturedArea(QueryDisplayLayout(display), CapturedMonitorChoice());
}

common::Result<DisplayLayout> QueryDisplayLayout() {
    auto connection = X11Connection::Open();
    if (!connection) {
        return common::Unexpected{connection.error()};
    }
    return QueryDisplayLayout((*connection)->Get());
}

}  // namespace velmor::platform
