#pragma once

#include <functional>

#include "app/ui/theme.h"

class QMenuBar;

namespace velmor::app {

// What the menu items do. An empty command leaves its item shown but disabled.
struct MenuCommands {
    std::function<void()> about;
    std::function<void()> checkForUpdates;
    std::function<void()> openLogs;
    std::function<void()> uploadLogs;
    std::function<void()> quit;
    std::function<void(ui::Pane)> selectPane;
    std::function<void(ui::ThemeMode)> chooseTheme;
    std::function<void()> minimize;
    std::function<void()> zoom;
};

// Fills `bar` with the application, Edit, View and Window menus. Every keyboard
// shortcut is given to exactly one item: Qt fires neither of two items that share one.
// The theme item of `current` carries the check mark.
void BuildMenuBar(QMenuBar& bar, const MenuCommands& commands, ui::ThemeMode current);

// Moves the check mark in the View menu to the item of `mode`.
void CheckThemeItem(QMenuBar& bar, ui::ThemeMode mode);

}  // namespace velmor::app
