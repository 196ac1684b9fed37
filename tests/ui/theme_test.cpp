/*
 * Checks the theme: the two palettes, colour conversion, how a mode and the desktop's appearance
 * choose the palette, saving the mode in user settings, and the watcher that reports changes in
 * the desktop's appearance. The fixture records the application palette when constructed and
 * restores it, along with dark mode, when destroyed, because the theme and palette are
 * process-wide and later tests expect that starting state. SetDesktopPalette plays the desktop's
 * part by setting a light or dark application palette.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "app/ui/palette.h"
#include "app/ui/system_appearance.h"
#include "app/ui/theme.h"
#include "platform/user_settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

using test::EnsureApplication;

class ThemeTest : public ::testing::Test {
  protected:
    ThemeTest() { EnsureApplication(); }
    ~ThemeTest() override {
        QApplication::setPalette(desktop_);
        SetMode(ThemeMode::kDark);
    }

    // What a desktop with a light or dark appearance hands the application.
    static void SetDesktopPalette(bool dark) {
        QPalette palette;
        // Only the window and text colours are set; the rest keep QPalette's defaults.
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
        palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        QApplication::setPalette(palette);
    }

    const QPalette desktop_ = QApplication::palette();
};

TEST_F(ThemeTest, BothPalettesHoldTheirTwentyOneColours) {
    const Palette dark = {0x201208, 0x2C1C0E, 0x201208, 0xE1F8FF, 0xDED7D0, 0xB4A496, 0x412D19,
                          0x396F4D, 0x3A2514, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x6AD39E,
                          0x30C4F4, 0x74695F, 0x7078F0, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF};
    const Palette light = {0xF4F8F6, 0xFFFFFF, 0xECF2EE, 0x201208, 0x564539, 0x766B5F, 0xDFE6E1,
                           0x396F4D, 0xE2EEE4, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x3F6B2E,
                           0x005A8A, 0xAFA8A0, 0x1E26B3, 0x005A8A, 0x396F4D, 0x2A3A1B, 0xE1F8FF};
    SetMode(ThemeMode::kDark);
    // P() reflects the mode just set.
    EXPECT_EQ(P(), dark);
    SetMode(ThemeMode::kLight);
    EXPECT_EQ(P(), light);
}

TEST_F(ThemeTest, ColoursAreBlueGreenRedFromTheTopAndAlwaysOpaque) {
    EXPECT_EQ(Col(0x6AD39E), QColor(158, 211, 106, 255));
    EXPECT_EQ(Col(0xFF201208), QColor(8, 18, 32, 255));  // a top byte is not alpha
}

TEST_F(ThemeTest, ModePicksThePalette) {
    struct Case {
        int mode;
        bool desktopDark;
        bool dark;
    };
    // Mode 0 is light and 1 is dark whatever the desktop shows; 2 follows the desktop; an
    // out-of-range 5 gives light, while CurrentMode still reports 5.
    const Case cases[] = {
        {0, true, false}, {1, false, true}, {2, true, true}, {2, false, false}, {5, true, false},
    };
    for (const Case& c : cases) {
        SetDesktopPalette(c.desktopDark);
        SetMode(static_cast<ThemeMode>(c.mode));
        EXPECT_EQ(static_cast<int>(CurrentMode()), c.mode);
        EXPECT_EQ(IsDark(), c.dark) << "mode " << c.mode << " desktop dark " << c.desktopDark;
    }
}

TEST_F(ThemeTest, ModePersistsUnderUiTheme) {
    // A temporary home keeps the settings file away from the real one; with nothing stored, the
    // mode is kSystem.
    velmor::test::TempHome home;
    EXPECT_EQ(LoadPersistedMode(), ThemeMode::kSystem);

    // Unknown numbers and words fall back to kSystem.
    const std::pair<const char*, ThemeMode> stored[] = {{"0", ThemeMode::kLight},
                                                        {"1", ThemeMode::kDark},
                                                        {"2", ThemeMode::kSystem},
                                                        {"7", ThemeMode::kSystem},
                                                        {"dark", ThemeMode::kSystem}};
    for (const auto& [text, mode] : stored) {
        ASSERT_TRUE(platform::StoredUserSettings().Set("UiTheme", text));
        EXPECT_EQ(LoadPersistedMode(), mode) << text;
    }

    PersistMode(ThemeMode::kDark);
    // The mode is stored as its number under UiTheme.
    EXPECT_EQ(velmor::test::ReadFile(home.Path() / ".config/Velmor/defaults.conf"), "UiTheme=1\n");
    EXPECT_EQ(LoadPersistedMode(), ThemeMode::kDark);
    PersistMode(ThemeMode::kLight);
    EXPECT_EQ(LoadPersistedMode(), ThemeMode::kLight);
}

TEST_F(ThemeTest, WatcherReportsOnlyAFlipOfTheDesktopAppearance) {
    SetDesktopPalette(false);
    int flips = 0;
    SystemAppearanceWatcher watcher([&flips] { ++flips; });
    // Setting the same appearance again is not a flip.
    SetDesktopPalette(false);
    EXPECT_EQ(flips, 0);
    SetDesktopPalette(true);
    EXPECT_EQ(flips, 1);
    // In system mode the palette follows the desktop, which is now dark.
    SetMode(ThemeMode::kSystem);
    EXPECT_TRUE(IsDark());
    SetDesktopPalette(false);
    // The flip back to light is reported again.
    EXPECT_EQ(flips, 2);
}

}  // namespace
}  // namespace velmor::ui
