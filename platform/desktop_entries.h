#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

// An application the desktop lists through its desktop entries (the freedesktop.org
// files in each data folder's "applications"), ready to start without a shell.
struct DesktopApplication {
    std::filesystem::path entry;
    std::string name;
    // The program and its arguments, from the entry's Exec key, field codes removed.
    std::vector<std::string> command;
};

// The data folders desktop entries live in, most important first: $XDG_DATA_HOME
// (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> DesktopDataDirs();

// The terminal emulators a console program is opened in, in order of preference: the
// system's chosen one, then xterm. Each takes the program and its arguments after "-e".
inline constexpr const char* kTerminalEmulators[] = {"x-terminal-emulator", "xterm"};

// The desktop's system monitor: the first application entry, by data folder and then
// by file name, in the categories System and Monitor that is shown on `desktop` (the
// $XDG_CURRENT_DESKTOP list, colon-separated) and whose program is installed (`path` is
// the $PATH list it is looked for in). An entry in an earlier folder hides one of the
// same name in a later folder. A graphical monitor comes before a console one (an entry
// that needs a terminal, such as htop's), which is opened in the first installed of
// kTerminalEmulators and is passed over when none is.
std::optional<DesktopApplication> FindSystemMonitor(const std::vector<std::filesystem::path>& dirs,
                                                    std::string_view desktop,
                                                    std::string_view path);

// The arguments of an Exec value: split at blanks outside double quotes, the quoted
// parts unescaped, the field codes (%f, %U, ...) dropped and %% read as %. Nothing when
// the value is malformed (an unclosed quote, an unknown field code, no program).
std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view exec);

// The file that runs `program`: the program itself when it is an absolute path, else the
// first of its name in `path` (a $PATH list; relative folders are passed over) that is a
// regular file this process may execute.
std::optional<std::filesystem::path> FindExecutable(const std::string& program,
                                                    std::string_view path);

// Starts `command` as a process of its own that outlives this one and is not its child
// (no zombie is left); true when the program could be started.
bool StartDetachedProgram(const std::vector<std::string>& command);

// Starts `command` as StartDetachedProgram does, and returns a descriptor (close-on-exec,
// the caller's to close) that becomes readable when the program ends and then holds its
// wait status, an int as waitpid gives it; -1 when the program could not be started.
// What waits for the program is a process of its own, which holds nothing of this one's.
int StartWatchedProgram(const std::vector<std::string>& command);

}  // namespace velmor::platform
