#include "app/ui/theme.h"

#include <QGuiApplication>
#include <QPalette>

#include "platform/user_settings.h"

namespace velmor::ui {
namespace {

constexpr const char* kThemeKey = "UiTheme";

// Process-wide like the application palette they choose: one interface, one theme.
ThemeMode g_mode = ThemeMode::kSystem;
bool g_dark = true;
Pane g_pane = Pane::kDashboard;

}  // namespace

ThemeMode CurrentMode() {
    return g_mode;
}

bool IsDark() {
    return g_dark;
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
    g_mode = mode;
    switch (mode) {
        case ThemeMode::kDark:
            g_dark = true;
            break;
        case ThemeMode::kSystem:
            g_dark = SystemPrefersDark();
            break;
        default:
            g_dark = false;
    }
}

ThemeMode LoadPersistedMode() {
    switch (platform::StoredUserSettings().GetInt(kThemeKey).value_or(-1)) {
        case 0:
            return ThemeMode::kLight;
        case 1:
            return ThemeMode::kDark;
        default:
            return ThemeMode::kSystem;
    }
}

void PersistMode(ThemeMode mode) {
    platform::StoredUserSettings().SetInt(kThemeKey, static_cast<int>(mode));
}

void SetPane(Pane pane) {
    g_pane = pane;
}

Pane CurrentPane() {
    return g_pane;
}

}  // namespace velmor::ui
