#pragma once

#include <filesystem>
#include <string>

namespace velmor::installer {

// Whether this user's session starts the application at login, and how.
enum class ExecutionMode : int {
    kStandalone = 0,
    // The XDG autostart entry exists: the session starts the program once at login.
    kAutostartInstalled = 1,
    // The systemd user unit exists: started with the graphical session and again
    // whenever it fails.
    kUserUnitInstalled = 2,
};

// The two forms of login item. Where the user's session runs a systemd user manager the
// item is the user unit $XDG_CONFIG_HOME/systemd/user/com.velmor.remote.service, wanted
// by graphical-session.target, so the program also comes back after a crash; elsewhere
// it is the autostart entry $XDG_CONFIG_HOME/autostart/com.velmor.remote.desktop, which
// the session starts once at login. The files' presence is the installed state. No shell
// runs; the only program run is systemctl, with fixed arguments.
enum class LoginItemKind { kAutostartEntry, kUserUnit };

// The form this session takes: the user unit where a systemd user manager runs.
LoginItemKind SessionLoginItemKind();

// The entry's and the unit's paths, or an empty path when no configuration folder is
// known.
std::filesystem::path AutostartEntryPath();
std::filesystem::path UserUnitPath();

// The installed form, the user unit first. Any thread.
ExecutionMode DetectExecutionMode();

// Installs the session's form for the running executable (/proc/self/exe), replacing
// any earlier one and removing the other form. On failure returns false and sets
// `message` to a text for the user; on success `message` is left as it was. A unit that
// was written but could not be started now is a failure that stays installed.
bool RunInstall(std::wstring& message);
// RunInstall for a given program and form.
bool InstallLoginItemFor(const std::filesystem::path& executable, LoginItemKind kind,
                         std::wstring& message);

// Removes both forms; true also when there was none. A running program is left running.
// On failure returns false and sets `message`.
bool RunUninstall(std::wstring& message);

}  // namespace velmor::installer
