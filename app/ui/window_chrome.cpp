/*
 * Builds a Qt palette from the active theme's entries and the green accent, and applies it to a
 * window and to the application's menus and message boxes; it also paints the tab strip.
 * ThemePalette reads P() on each call, so a window follows a theme change only when
 * ApplyWindowChrome runs on it again.
 */
#include "app/ui/window_chrome.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"

namespace velmor::ui {
namespace {

QPalette ThemePalette() {
    const Palette& c = P();
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, uint32_t colour) {
        palette.setColor(QPalette::All, role, Col(colour));
    };
    set(QPalette::Window, c[0]);
    set(QPalette::WindowText, c[3]);
    set(QPalette::Base, c[2]);
    set(QPalette::AlternateBase, c[1]);
    set(QPalette::Text, c[3]);
    set(QPalette::PlaceholderText, c[5]);
    set(QPalette::Button, c[1]);
    set(QPalette::ButtonText, c[3]);
    set(QPalette::BrightText, c[20]);
    set(QPalette::Highlight, kAccentGreen);
    set(QPalette::HighlightedText, c[10]);
    set(QPalette::ToolTipBase, c[1]);
    set(QPalette::ToolTipText, c[3]);
    set(QPalette::Link, kAccentGreen);
    set(QPalette::Light, c[8]);
    set(QPalette::Midlight, c[6]);
    set(QPalette::Mid, c[6]);
    set(QPalette::Dark, c[6]);
    set(QPalette::Shadow, c[0]);
    // Disabled window text, text and button text all take entry 5, the placeholder colour, instead
    // of the normal text entry 3.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, Col(c[5]));
    }
    return palette;
}

}  // namespace

void ApplyWindowChrome(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    const QPalette palette = ThemePalette();
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    // Menus and message boxes are windows of their own and would not inherit it.
    QApplication::setPalette(palette, "QMenu");
    QApplication::setPalette(palette, "QMessageBox");
}

void DrawTabStripBackground(QPainter& p, double width) {
    FillSolid(p, Rect{0, 0, width, TabStripHeight()}, P()[0]);
    // The line is the strip's last row of points, from 45 to 46, painted after the background so
    // that it lies on top.
    FillSolid(p, Rect{0, TabStripHeight() - 1, width, TabStripHeight()}, P()[6]);
}

}  // namespace velmor::ui
