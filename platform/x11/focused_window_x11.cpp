#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/focused_window.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

// A toolkit may give the focus to a child of its top-level window (xterm's text area);
// the class is on the top-level window.
constexpr int kMostLevelsUp = 16;

// The parent of `window`; None at the root or when the window is gone.
Window ParentOf(Display* display, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return None;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent == root ? None : parent;
}

std::string ClassOf(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return {};
    }
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

}  // namespace

std::string FocusedWindowClass() {
    Display* display = OpenX11Display();
    if (display == nullptr) {
        return {};
    }
    std::string found;
    {
        // The focused window may go while it is looked at.
        X11ErrorTrap trap(display);
        Window window = None;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        for (int level = 0;
             level < kMostLevelsUp && window != None && window != PointerRoot && found.empty();
             ++level) {
            found = ClassOf(display, window);
            if (found.empty()) {
                window = ParentOf(display, window);
            }
        }
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace velmor::platform
