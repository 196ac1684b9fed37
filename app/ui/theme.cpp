/*
 * Keeps the interface's theme mode, and whether the dark palette is active, in one process-wide
 * record: SetMode writes it, and CurrentMode and IsDark read it. System mode resolves through
 * SystemPrefersDark, which compares the lightness of the application palette's window and text
 * colours. The mode is saved and restored as an int under one user setting.
 */
#include "app/ui/theme.h"

#include <QGuiApplication>
#include <QPalette>

#include "platform/user_settings.h"

namespace velmor::ui {
namespace {

constexpr const char* kThemeKey = "UiTheme";

// The chosen mode and the palette it picked.
struct ThemeState {
    ThemeMode mode = ThemeMode::kSystem;
    bool dark = true;
};

// Process-wide because the application palette it chooses is: one interface, one theme.
ThemeState g_theme;

}  // namespace

ThemeMode CurrentMode() {
    return g_theme.mode;
}

bool IsDark() {
    return g_theme.dark;
}

bool SystemPrefersDark() {
    if (QGuiApplication::instance() == nullptr) {
        return true;
    }
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

void SetMode(ThemeMode mode) {
    g_theme.mode = mode;
    switch (mode) {
        case ThemeMode::kDark:
            g_theme.dark = true;
            break;
        case ThemeMode::kSystem:
            g_theme.dark = SystemPrefersDark();
            break;
        default:
            g_theme.dark = false;
    }
}

ThemeMode LoadPersistedMode() {
    // A missing or unreadable key becomes -1 and, like a stored 2, falls through to System.
    switch (platform::StoredUserSettings().GetInt(kThemeKey).value_or(-1)) {
        case 0:
            return ThemeMode::kLight;
        case 1:
            return ThemeMode::kDark;
        default:
            return ThemeMode::kSystem;
    }
}

bool PersistMode(ThemeMode mode) {
    return platform::StoredUserSettings().SetInt(kThemeKey, static_cast<int>(mode));
}

}  // namespace velmor::ui
