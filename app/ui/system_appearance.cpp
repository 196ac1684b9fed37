#include "app/ui/system_appearance.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/ui/theme.h"

namespace velmor::ui {

// A filter on the application sees the events of every object: the palette change
// reaches the application, the theme change each window.
SystemAppearanceWatcher::SystemAppearanceWatcher(std::function<void()> flipped)
    : flipped_(std::move(flipped)), dark_(SystemPrefersDark()) {
    QCoreApplication::instance()->installEventFilter(this);
}

SystemAppearanceWatcher::~SystemAppearanceWatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool SystemAppearanceWatcher::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (event->type() != QEvent::ApplicationPaletteChange && event->type() != QEvent::ThemeChange) {
        return false;
    }
    const bool dark = SystemPrefersDark();
    if (dark != dark_) {
        dark_ = dark;
        if (flipped_) {
            flipped_();
        }
    }
    return false;
}

}  // namespace velmor::ui
