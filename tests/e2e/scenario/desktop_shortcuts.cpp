/*
 * Stands in for a window manager's keyboard shortcuts on a test screen. The constructor opens its
 * own X connection and passively grabs Tab and F4 with Alt on the root window, with and without
 * Num Lock. Matching presses queue on that connection until AltTabsTaken or AltF4sTaken drains
 * them through TakePending. TakePending counts each press and, for F4, sends the focused top-level
 * window a WM_DELETE_WINDOW request. The counters only grow, so callers compare a reading against
 * an earlier one.
 */
#include "tests/e2e/scenario/desktop_shortcuts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_test_client.h"

namespace velmor::test {
namespace {

// Num Lock may be on or off; each shortcut is held for both.
constexpr unsigned int kModifierStates[] = {Mod1Mask, Mod1Mask | Mod2Mask};

bool Grab(Display* display, unsigned int keycode) {
    // Keycode 0 means the keysym has no key on this keyboard, so nothing is grabbed and the
    // shortcuts are not Ready.
    if (keycode == 0) {
        return false;
    }
    for (const unsigned int modifiers : kModifierStates) {
        XGrabKey(display, static_cast<int>(keycode), modifiers, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
    }
    return true;
}

}  // namespace

DesktopShortcuts::DesktopShortcuts(const std::string& display)
    : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) {
        return;
    }
    tab_ = XKeysymToKeycode(display_, XK_Tab);
    f4_ = XKeysymToKeycode(display_, XK_F4);
    // Ready needs both grabs, and a zero Tab keycode skips the F4 grab by short-circuit. XSync
    // sends the grab requests before the constructor returns, so presses from then on reach this
    // connection.
    ready_ = Grab(display_, tab_) && Grab(display_, f4_);
    XSync(display_, False);
}

DesktopShortcuts::~DesktopShortcuts() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

int DesktopShortcuts::AltTabsTaken() {
    // The queue is drained first, so the count includes every press the server delivered before
    // this call.
    TakePending();
    return altTabs_;
}

int DesktopShortcuts::AltF4sTaken() {
    TakePending();
    return altF4s_;
}

void DesktopShortcuts::TakePending() {
    if (display_ == nullptr) {
        return;
    }
    // XSync first, so events the server has already sent are in the local queue before XPending
    // counts it.
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // The grab also delivers each release, and releases are skipped so that one press counts
        // once.
        if (event.type != KeyPress) {
            continue;
        }
        if (event.xkey.keycode == tab_) {
            ++altTabs_;
        } else if (event.xkey.keycode == f4_) {
            ++altF4s_;
            CloseFocusedWindow();
        }
    }
}

void DesktopShortcuts::CloseFocusedWindow() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    // PointerRoot, or the root itself as focus, names no application window, so there is nothing
    // to close.
    if (focus == None || focus == PointerRoot || focus == root) {
        return;
    }
    // The top-level window the focus lies in: the one whose parent is the root.
    for (;;) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // A zero status means the window can no longer be queried, and the close is dropped.
        if (XQueryTree(display_, focus, &rootReturn, &parent, &children, &count) == 0) {
            return;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == None) {
            break;
        }
        focus = parent;
    }
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is the close request a window
    // manager sends, and the application decides whether to close. Sent with an empty event mask,
    // it goes to the client that created the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = focus;
    close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, focus, False, NoEventMask, &close);
    XSync(display_, False);
}

bool DesktopShortcuts::KeyboardHeldByAnother() {
    return display_ != nullptr && velmor::test::KeyboardHeldByAnother(display_);
}

int KeycodeOf(const std::string& display, const std::string& keysymName) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        return 0;
    }
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    const int keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(connection, keysym);
    XCloseDisplay(connection);
    return keycode;
}

}  // namespace velmor::test
