#pragma once

#include <string>

namespace velmor::platform {

// The class of the window that has the keyboard focus on the X display of $DISPLAY, as
// its WM_CLASS names it ("XTerm", "Gnome-terminal"): the focused window's own, else that
// of the nearest window above it that has one. Empty when no window has the focus, none
// on the way up names a class, or the display cannot be reached.
std::string FocusedWindowClass();

}  // namespace velmor::platform
