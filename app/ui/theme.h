#pragma once

namespace velmor::ui {

// Which palette the interface draws with. Stored as an int; values other than the three
// below behave as Light (see SetMode).
enum class ThemeMode : int {
    kLight = 0,
    kDark = 1,
    kSystem = 2,  // follow the desktop's appearance
};

// The dashboard's pane.
enum class Pane : int {
    kDashboard = 0,
    kHistory = 1,
    kActivity = 2,
    kSettings = 3,
    kConnect = 4,
    kDevices = 5,
    kPermissions = 6,
};

// Theme state is the interface thread's. Before the first SetMode the mode is System
// and the dark palette is active.
ThemeMode CurrentMode();
bool IsDark();

// Whether the desktop looks dark: its palette's window colour is darker than its text.
// Qt 6.4 has no colour-scheme query, so this reads the application palette as the
// platform theme sets it (the toolkit never changes that palette). True when no
// application exists.
bool SystemPrefersDark();

// Stores the mode and picks the palette: Dark dark, System as SystemPrefersDark, Light
// and any other value light.
void SetMode(ThemeMode mode);

// The mode saved under the user default "UiTheme": 0 Light, 1 Dark; System when the key
// is absent, unreadable or holds anything else.
ThemeMode LoadPersistedMode();
// False when it could not be saved (errno then says why): the next start shows the mode
// saved before.
bool PersistMode(ThemeMode mode);

}  // namespace velmor::ui
