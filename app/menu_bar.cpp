/*
 * Builds the menu bar from a set of optional commands. Each item is enabled only when its command
 * is set, and pane and theme items bind their argument into a command that takes none. Edit items
 * call a slot by name on whichever widget has the focus when they fire. The View menu's theme
 * items are checkable, grouped, and tagged with their mode as data. CheckThemeItem later finds
 * that menu by its object name and uses the data to move the check mark.
 */
#include "app/menu_bar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace velmor::app {
namespace {

QAction* AddItem(QMenu& menu, const QString& title, const QKeySequence& keys,
                 const std::function<void()>& command) {
    QAction* action = menu.addAction(title);
    action->setShortcut(keys);
    // An empty std::function converts to false, so an item without a command is disabled and never
    // connected.
    action->setEnabled(static_cast<bool>(command));
    if (command) {
        // The action itself is the connection's context, so the connection ends when the action is
        // deleted; the lambda holds its own copy of the command.
        QObject::connect(action, &QAction::triggered, action, [command] { command(); });
    }
    return action;
}

// `command` with its argument fixed; empty when `command` is.
template <typename T>
std::function<void()> Bound(const std::function<void(T)>& command, T value) {
    if (!command) {
        return {};
    }
    // Both are captured by value, so the returned command does not depend on the caller's objects.
    return [command, value] { command(value); };
}

// Edit items act on whichever text control has the focus, as the keys do there.
void AddEditItem(QMenu& menu, const QString& title, const QKeySequence& keys, const char* slot) {
    // The focused widget is looked up when the item fires, not when the menu is built.
    AddItem(menu, title, keys, [slot] {
        if (QWidget* focused = QApplication::focusWidget()) {
            // Called by slot name; a focused widget without a slot of that name is left as it is.
            QMetaObject::invokeMethod(focused, slot);
        }
    });
}

void BuildApplicationMenu(QMenuBar& bar, const MenuCommands& c) {
    QMenu* menu = bar.addMenu(QStringLiteral("Velmor &Remote"));
    AddItem(*menu, QStringLiteral("&About Velmor Remote"), {}, c.about);
    menu->addSeparator();
    AddItem(*menu, QStringLiteral("Check for &Updates..."), {}, c.checkForUpdates);
    menu->addSeparator();
    AddItem(*menu, QStringLiteral("&Open Logs Folder..."), {}, c.openLogs);
    AddItem(*menu, QStringLiteral("Up&load Logs to Server..."), {}, c.uploadLogs);
    menu->addSeparator();
    // Ctrl+, belongs to this item, which is why the View menu's Settings item has none.
    AddItem(*menu, QStringLiteral("&Settings..."), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            Bound(c.selectPane, ui::Pane::kSettings));
    AddItem(*menu, QStringLiteral("&Permissions..."), {},
            Bound(c.selectPane, ui::Pane::kPermissions));
    menu->addSeparator();
    AddItem(*menu, QStringLiteral("&Quit Velmor Remote"), QKeySequence(Qt::CTRL | Qt::Key_Q),
            c.quit);
}

void BuildEditMenu(QMenuBar& bar) {
    QMenu* menu = bar.addMenu(QStringLiteral("&Edit"));
    AddEditItem(*menu, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    AddEditItem(*menu, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                "redo");
    menu->addSeparator();
    AddEditItem(*menu, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    AddEditItem(*menu, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    AddEditItem(*menu, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    AddEditItem(*menu, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
                "selectAll");
}

void BuildViewMenu(QMenuBar& bar, const MenuCommands& c, ui::ThemeMode current) {
    QMenu* menu = bar.addMenu(QStringLiteral("&View"));
    menu->setObjectName(QStringLiteral("viewMenu"));
    // Parented to the menu so it is deleted with it; a QActionGroup is exclusive by default, so
    // checking one theme unchecks the others.
    auto* themes = new QActionGroup(menu);
    const std::pair<const char*, ui::ThemeMode> themeItems[] = {
        {"&Light", ui::ThemeMode::kLight},
        {"&Dark", ui::ThemeMode::kDark},
        {"Match S&ystem", ui::ThemeMode::kSystem},
    };
    for (const auto& [title, mode] : themeItems) {
        QAction* item = AddItem(*menu, QString::fromUtf8(title), {}, Bound(c.chooseTheme, mode));
        item->setCheckable(true);
        // CheckThemeItem compares this int with the mode it is given.
        item->setData(static_cast<int>(mode));
        item->setChecked(mode == current);
        themes->addAction(item);
    }
    menu->addSeparator();
    const std::tuple<const char*, QKeySequence, ui::Pane> paneItems[] = {
        {"Dashboard", QKeySequence(Qt::CTRL | Qt::Key_1), ui::Pane::kDashboard},
        {"Devices", QKeySequence(Qt::CTRL | Qt::Key_2), ui::Pane::kDevices},
        {"History", QKeySequence(Qt::CTRL | Qt::Key_3), ui::Pane::kHistory},
        {"Activity", QKeySequence(Qt::CTRL | Qt::Key_4), ui::Pane::kActivity},
        {"Connect", QKeySequence(Qt::CTRL | Qt::Key_5), ui::Pane::kConnect},
        // The application menu's "Settings..." has Ctrl+, already.
        {"Settings", QKeySequence(), ui::Pane::kSettings},
        {"Permissions", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), ui::Pane::kPermissions},
    };
    for (const auto& [title, keys, pane] : paneItems) {
        AddItem(*menu, QString::fromUtf8(title), keys, Bound(c.selectPane, pane));
    }
}

void BuildWindowMenu(QMenuBar& bar, const MenuCommands& c) {
    QMenu* menu = bar.addMenu(QStringLiteral("&Window"));
    AddItem(*menu, QStringLiteral("&Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), c.minimize);
    AddItem(*menu, QStringLiteral("&Zoom"), {}, c.zoom);
}

}  // namespace

void BuildMenuBar(QMenuBar& bar, const MenuCommands& commands, ui::ThemeMode current) {
    BuildApplicationMenu(bar, commands);
    BuildEditMenu(bar);
    BuildViewMenu(bar, commands, current);
    BuildWindowMenu(bar, commands);
}

void CheckThemeItem(QMenuBar& bar, ui::ThemeMode mode) {
    // Uses the object name that BuildViewMenu set; on a bar without that menu, nothing changes.
    const auto* view = bar.findChild<QMenu*>(QStringLiteral("viewMenu"));
    if (view == nullptr) {
        return;
    }
    for (QAction* item : view->actions()) {
        // In the View menu only the theme items are checkable, so the pane items are skipped.
        if (item->isCheckable()) {
            item->setChecked(item->data().toInt() == static_cast<int>(mode));
        }
    }
}

}  // namespace velmor::app
