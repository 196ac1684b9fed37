/*
 * Checks the menu bar that BuildMenuBar builds: titles, shortcuts, the command each item runs, the
 * edit items and the theme check mark. The fixture's commands only append a name to ran_, with
 * pane and theme values written as integers, so a test clears ran_, triggers an item and compares
 * the list. Items() flattens every menu into a map from "Menu/Item" titles, with the & marks
 * removed, to the item's action, skipping separators; of two identical titles only the last is
 * kept. application_ is declared before window_, so the QApplication exists when the main window
 * is built.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "app/menu_bar.h"
#include "tests/app/qt_fixture.h"

namespace velmor::app {
namespace {

class MenuBarTest : public ::testing::Test {
  protected:
    MenuBarTest() {
        MenuCommands c;
        c.about = [this] { ran_.push_back("about"); };
        c.openLogs = [this] { ran_.push_back("openLogs"); };
        c.uploadLogs = [this] { ran_.push_back("uploadLogs"); };
        c.quit = [this] { ran_.push_back("quit"); };
        // Pane and theme values are logged as their underlying integers, which is why the table
        // below names them by number.
        c.selectPane = [this](ui::Pane p) { ran_.push_back("pane " + std::to_string(int(p))); };
        c.chooseTheme = [this](ui::ThemeMode m) {
            ran_.push_back("theme " + std::to_string(int(m)));
        };
        c.minimize = [this] { ran_.push_back("minimize"); };
        c.zoom = [this] { ran_.push_back("zoom"); };
        // The bar is built with the system theme, so Match System is the checked item at first.
        BuildMenuBar(*window_.menuBar(), c, ui::ThemeMode::kSystem);
    }

    // Every item by its title without the mnemonic marks, as "Menu/Item".
    std::map<QString, QAction*> Items() {
        std::map<QString, QAction*> items;
        for (QAction* top : window_.menuBar()->actions()) {
            for (QAction* item : top->menu()->actions()) {
                if (!item->isSeparator()) {
                    // The marks are stripped after joining; for example, a menu titled "&View"
                    // with an item "&Dark" gives the key "View/Dark".
                    items[QString(top->text() + "/" + item->text()).remove('&')] = item;
                }
            }
        }
        return items;
    }

    // Declared before window_, so the application is created first and destroyed last.
    test::OffscreenApplication application_;
    QMainWindow window_;
    std::vector<std::string> ran_;
};

// Each item does its one thing; the keys of the table are the shortcuts the user has.
TEST_F(MenuBarTest, EveryItemRunsItsCommandAndEveryShortcutBelongsToOneItem) {
    struct Row {
        const char* item;
        const char* keys;
        const char* runs;
    };
    // The keys column is compared with QKeySequence::toString, so an empty string means the item
    // has no shortcut.
    const Row table[] = {
        {"Velmor Remote/About Velmor Remote", "", "about"},
        {"Velmor Remote/Open Logs Folder...", "", "openLogs"},
        {"Velmor Remote/Upload Logs to Server...", "", "uploadLogs"},
        {"Velmor Remote/Settings...", "Ctrl+,", "pane 3"},
        {"Velmor Remote/Permissions...", "", "pane 6"},
        {"Velmor Remote/Quit Velmor Remote", "Ctrl+Q", "quit"},
        {"View/Light", "", "theme 0"},
        {"View/Dark", "", "theme 1"},
        {"View/Match System", "", "theme 2"},
        {"View/Dashboard", "Ctrl+1", "pane 0"},
        {"View/Devices", "Ctrl+2", "pane 5"},
        {"View/History", "Ctrl+3", "pane 1"},
        {"View/Activity", "Ctrl+4", "pane 2"},
        {"View/Connect", "Ctrl+5", "pane 4"},
        {"View/Settings", "", "pane 3"},
        {"View/Permissions", "Ctrl+Shift+P", "pane 6"},
        {"Window/Minimize", "Ctrl+M", "minimize"},
        {"Window/Zoom", "", "zoom"},
    };
    auto items = Items();
    for (const Row& row : table) {
        SCOPED_TRACE(row.item);
        // This stops at the first missing title, because looking it up with [] would insert a null
        // action and the trigger would then dereference it.
        ASSERT_TRUE(items.count(row.item));
        QAction* item = items[row.item];
        EXPECT_EQ(item->shortcut().toString(), row.keys);
        // Cleared for each row, so exactly that row's command, and nothing else, must run on the
        // trigger.
        ran_.clear();
        item->trigger();
        EXPECT_EQ(ran_, std::vector<std::string>{row.runs});
    }
    std::set<QString> shortcuts;
    for (const auto& [title, item] : items) {
        // Items without a shortcut are skipped; insert returns false in second when another item
        // already used the same sequence.
        if (!item->shortcut().isEmpty()) {
            EXPECT_TRUE(shortcuts.insert(item->shortcut().toString()).second)
                << item->shortcut().toString().toStdString() << " given twice";
        }
    }
    // The edit items have no fixture command, so here they only need to exist; the focused-field
    // test exercises them.
    EXPECT_TRUE(items.count("Edit/Undo") && items.count("Edit/Select All"));
}

// Keys pressed in the window reach the item, which they would not if two items
// shared them.
TEST_F(MenuBarTest, ShortcutsFireFromTheKeyboard) {
    window_.show();
    // Shortcuts reach only the active window, so the test waits until the platform reports this
    // window as active.
    QApplication::setActiveWindow(&window_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QTest::keyClick(&window_, Qt::Key_4, Qt::ControlModifier);
    QTest::keyClick(&window_, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&window_, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+4, Ctrl+, and Ctrl+Shift+P match the table's Activity, Settings and Permissions rows,
    // which give panes 2, 3 and 6.
    EXPECT_EQ(ran_, (std::vector<std::string>{"pane 2", "pane 3", "pane 6"}));
}

TEST_F(MenuBarTest, EditItemsActOnTheFocusedField) {
    auto* field = new QLineEdit(&window_);
    window_.setCentralWidget(field);
    window_.show();
    field->setText("device 42");
    field->setFocus();
    QApplication::setActiveWindow(&window_);
    auto items = Items();
    // The edit items act on whatever widget has focus, so they reach the line edit even though the
    // fixture gives them no command.
    items["Edit/Select All"]->trigger();
    EXPECT_EQ(field->selectedText(), "device 42");
    items["Edit/Cut"]->trigger();
    EXPECT_EQ(field->text(), "");
    // Undo restores the cut text, so the items use the field's own undo history.
    items["Edit/Undo"]->trigger();
    EXPECT_EQ(field->text(), "device 42");
}

TEST_F(MenuBarTest, TheCheckMarkFollowsTheTheme) {
    auto items = Items();
    const auto checked = [&] {
        std::vector<bool> marks;
        for (const char* title : {"View/Light", "View/Dark", "View/Match System"}) {
            marks.push_back(items[title]->isChecked());
        }
        return marks;
    };
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
    // After CheckThemeItem, exactly one of the three theme items carries the check mark.
    CheckThemeItem(*window_.menuBar(), ui::ThemeMode::kLight);
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    CheckThemeItem(*window_.menuBar(), ui::ThemeMode::kDark);
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
}

TEST_F(MenuBarTest, AnItemWithoutACommandIsShownDisabled) {
    auto items = Items();
    // The update item exists although the fixture gives it no command, and it is disabled; an item
    // that has a command stays enabled.
    ASSERT_TRUE(items.count("Velmor Remote/Check for Updates..."));
    EXPECT_FALSE(items["Velmor Remote/Check for Updates..."]->isEnabled());
    EXPECT_TRUE(items["Velmor Remote/Open Logs Folder..."]->isEnabled());
}

}  // namespace
}  // namespace velmor::app
