#pragma once

#include <string_view>

namespace velmor {

// Whether a window of class `windowClass` (its WM_CLASS class, as "Gnome-terminal") is a
// terminal emulator's: there Ctrl+V reaches the program inside as a literal ^V, and
// pasting takes Ctrl+Shift+V. Known terminals' classes, and any class with "term" in it,
// in any case.
bool IsTerminalWindowClass(std::string_view windowClass);

// Whether the window is a terminal of xterm's or rxvt's family ("XTerm", "UXTerm",
// "URxvt"...), whose stock bindings paste only the primary selection, with Shift+Insert,
// and leave Ctrl+Shift+V unbound (xterm sends the program inside a literal ^V).
bool PastesOnlyTheSelection(std::string_view windowClass);

}  // namespace velmor
