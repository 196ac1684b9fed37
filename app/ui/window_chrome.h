#pragma once

#include "app/ui/geometry.h"

class QPainter;
class QWidget;

namespace velmor::ui {

// Gives `window` the active theme: its palette (background entry 0, text entry 3, fields
// entry 2, the accent for selections) so that the native controls inside it (text
// fields, lists, menus) follow, and the same palette for every menu and message box of
// the application. The application's own palette, which reports the desktop's
// appearance, is left alone. Nothing for a null window.
void ApplyWindowChrome(QWidget* window);

// The height of the window's tab strip.
inline constexpr double TabStripHeight() {
    return 46;
}
// Room kept free at the strip's left end.
inline constexpr double TrafficLightInset() {
    return 74;
}
// Where the theme button sits in a strip `width` wide.
inline constexpr Rect ThemeButtonRect(double width) {
    return Rect{width - 72, 10, width - 16, 36};
}
// The strip's background and its bottom line.
void DrawTabStripBackground(QPainter& p, double width);

}  // namespace velmor::ui
