/*
 * Applies the theme at launch and again to one window when the desktop's appearance changes while
 * the mode follows the system.
 */
#include "app/theme_setup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "app/ui/images.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"

namespace velmor::app {

void ApplyPersistedTheme() {
    ui::SetMode(ui::LoadPersistedMode());
    if (const QImage& logo = ui::LoadBrandLogo(); !logo.isNull()) {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(logo)));
    }
}

std::unique_ptr<ui::SystemAppearanceWatcher> FollowTheme(QWidget& window) {
    ui::ApplyWindowChrome(&window);
    return std::make_unique<ui::SystemAppearanceWatcher>([&window] {
        // In any other mode a desktop flip changes nothing. The lambda holds `window` by
        // reference, so the window must outlive the watcher.
        if (ui::CurrentMode() == ui::ThemeMode::kSystem) {
            ui::SetMode(ui::ThemeMode::kSystem);
            ui::ApplyWindowChrome(&window);
            window.update();
        }
    });
}

}  // namespace velmor::app
