#pragma once

#include <string_view>

namespace velmor {

// Whether a window of class `windowClass` (its WM_CLASS class, as "XTerm") is a terminal
// emulator's: there Ctrl+V reaches the program inside as a literal ^V, and pasting takes
// Ctrl+Shift+V. Known terminals' classes, and any class with "term" in it, in any case.
bool IsTerminalWindowClass(std::string_view windowClass);

}  // namespace velmor
