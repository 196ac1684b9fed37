#pragma once

#include <memory>

#include "app/ui/system_appearance.h"

class QWidget;

namespace velmor::app {

// The theme step of launching: the saved mode becomes the current one, and the brand
// logo the application's icon. Call before any window is built.
void ApplyPersistedTheme();

// Gives `window` the theme now, and again with a redraw whenever the desktop's
// appearance flips while the mode follows it. Keep the watcher as long as the window.
std::unique_ptr<ui::SystemAppearanceWatcher> FollowTheme(QWidget& window);

}  // namespace velmor::app
