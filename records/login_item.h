#pragma once

#include <filesystem>
#include <string>

namespace velmor::installer {

// Whether this user's session starts the application at login.
enum class ExecutionMode : int {
    kStandalone = 0,
    // The XDG autostart entry exists (this build's login item).
    kAutostartInstalled = 1,
};

// The login item is the autostart entry $XDG_CONFIG_HOME/autostart/com.velmor.remote.desktop;
// its presence is the installed state. The session starts the program once at login;
// nothing restarts it when it exits. No shell or other program is run.

// The entry's path, or an empty path when no configuration folder is known.
std::filesystem::path AutostartEntryPath();

// Installed when the entry exists now. Any thread.
ExecutionMode DetectExecutionMode();

// Writes the entry for the running executable (/proc/self/exe), replacing any earlier
// one. On failure returns false and sets `message` to a text for the user; on success
// `message` is left as it was.
bool RunInstall(std::wstring& message);
// RunInstall for a given program, for callers that know better than /proc/self/exe.
bool InstallLoginItemFor(const std::filesystem::path& executable, std::wstring& message);

// Removes the entry; true also when there was none. On failure returns false and sets
// `message`.
bool RunUninstall(std::wstring& message);

}  // namespace velmor::installer
