/*
 * Installs and removes the program's login item in one of two forms: an XDG autostart entry, or a
 * systemd user unit with an enabling link in graphical-session.target.wants. Installing writes the
 * chosen form's file atomically and then removes the other form, so a successful install leaves
 * only that form. Uninstalling removes the unit, its link and the entry. Every failure puts a text
 * for the user in `message`, built from the system's error where there is one. Presence of the
 * files is the only state kept, and DetectExecutionMode reads it back.
 */
#include "records/login_item.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/logger.h"
#include "foundation/text.h"
#include "foundation/utf8_text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "records/autostart_entry.h"
#include "records/user_systemd.h"
#include "records/user_unit.h"

namespace velmor::installer {
namespace fs = std::filesystem;
namespace {

// The system's description of an error as the interface shows it, or `fallback` when
// there is none.
std::wstring Describe(int error, const wchar_t* fallback) {
    if (error != 0) {
        const char* text = std::strerror(error);
        // If the conversion comes back empty, the fallback text is used instead.
        std::wstring wide = Utf8ToWideBounded(text, std::strlen(text));
        if (!wide.empty()) {
            return wide;
        }
    }
    return fallback;
}

// The running program's file; empty when it cannot be found (or was replaced on disk,
// which the kernel marks with a " (deleted)" suffix).
fs::path RunningExecutable() {
    std::error_code error;
    // /proc/self/exe is the kernel's symlink to the running binary.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // A replaced binary reads back with the " (deleted)" suffix. That path is not a regular file,
    // so the result is empty.
    if (error || !fs::is_regular_file(executable, error)) {
        return {};
    }
    return executable;
}

constexpr const char* kUnitName = "com.velmor.remote.service";

// What `systemctl --user enable` makes: the target's wants folder links to the unit.
fs::path EnablingLink(const fs::path& unit) {
    // Example: the unit <dir>/com.velmor.remote.service gives the link
    // <dir>/graphical-session.target.wants/com.velmor.remote.service.
    return unit.parent_path() / "graphical-session.target.wants" / kUnitName;
}

// Removes `path` when it is there; the system's reason when that fails.
bool RemoveIfPresent(const fs::path& path, std::wstring& message, const wchar_t* fallback) {
    std::error_code error;
    // fs::remove does not treat a missing path as an error, so an absent file passes.
    fs::remove(path, error);
    if (error) {
        message = Describe(error.value(), fallback);
        return false;
    }
    return true;
}

bool RemoveUserUnit(std::wstring& message) {
    const fs::path unit = UserUnitPath();
    std::error_code error;
    // Presence is checked before anything is removed, so the reload and the log line happen only
    // when a unit was really there.
    const bool present = !unit.empty() && fs::exists(unit, error);
    // The enabling link is removed before the unit file. The first removal that fails stops here
    // with the system's reason.
    if (unit.empty() ||
        !RemoveIfPresent(EnablingLink(unit), message, L"Could not remove the systemd unit.") ||
        !RemoveIfPresent(unit, message, L"Could not remove the systemd unit.")) {
        return false;
    }
    if (present) {
        // A running copy goes on running; the manager only forgets the unit.
        if (SessionRunsSystemd()) {
            // The result of the reload is ignored, so removal still succeeds if the manager cannot
            // be reached.
            RunUserSystemctl({"daemon-reload"});
        }
        common::Logger::GetCoreLogger()->info("[SETUP] systemd user unit removed.");
    }
    return true;
}

// The user's texts when a login item's file cannot be made.
struct ItemFailures {
    const wchar_t* cannotHold;
    const wchar_t* cannotWrite;
};

// Writes one login item's file, replacing any earlier one.
bool WriteItemFile(const fs::path& path, const common::Result<std::string>& content,
                   const ItemFailures& failures, std::wstring& message) {
    // An error Result means the formatter refused this path, and nothing is written.
    if (!content) {
        message = failures.cannotHold;
        return false;
    }
    // errno is cleared first, so a failure that leaves it unset gets the fallback text from
    // Describe.
    errno = 0;
    if (!platform::WriteFileAtomically(path, *content)) {
        message = Describe(errno, failures.cannotWrite);
        return false;
    }
    return true;
}

bool InstallAutostartEntry(const fs::path& executable, std::wstring& message) {
    const fs::path entryPath = AutostartEntryPath();
    if (!WriteItemFile(entryPath, FormatAutostartEntry(executable.string()),
                       {L"This copy of Velmor lives at a path that an autostart entry cannot hold.",
                        L"Could not write the autostart entry."},
                       message)) {
        return false;
    }
    common::Logger::GetCoreLogger()->info("[SETUP] Autostart entry installed at '{}'.",
                                          StripControlCharacters(entryPath.string()));
    // If removing the unit fails, this returns false with the autostart entry already written.
    return RemoveUserUnit(message);
}

bool InstallUserUnit(const fs::path& executable, std::wstring& message) {
    const fs::path unitPath = UserUnitPath();
    if (!WriteItemFile(unitPath, FormatUserUnit(executable.string()),
                       {L"This copy of Velmor lives at a path that a systemd unit cannot hold.",
                        L"Could not write the systemd unit."},
                       message)) {
        return false;
    }
    const fs::path link = EnablingLink(unitPath);
    std::error_code error;
    // Each of these calls resets `error`, so only create_symlink's outcome is checked. The old
    // link is removed first because create_symlink fails when the link already exists.
    fs::create_directories(link.parent_path(), error);
    fs::remove(link, error);
    fs::create_symlink(unitPath, link, error);
    if (error) {
        message = Describe(error.value(), L"Could not enable the systemd unit.");
        return false;
    }
    // The session would start a second copy from a leftover entry.
    if (!RemoveIfPresent(AutostartEntryPath(), message, L"Could not remove the autostart entry.")) {
        return false;
    }
    const auto log = common::Logger::GetCoreLogger();
    // daemon-reload makes the manager read the new unit before `start` runs it. The enabling link
    // only takes effect when the next graphical session starts.
    if (!RunUserSystemctl({"daemon-reload"}) || !RunUserSystemctl({"start", kUnitName})) {
        message = L"Velmor will start at your next login, but could not be started now.";
        log->warn("[SETUP] systemd user unit written but 'systemctl --user start' failed.");
        return false;
    }
    log->info("[SETUP] systemd user unit installed at '{}'.",
              StripControlCharacters(unitPath.string()));
    return true;
}

}  // namespace

LoginItemKind SessionLoginItemKind() {
    return SessionRunsSystemd() ? LoginItemKind::kUserUnit : LoginItemKind::kAutostartEntry;
}

fs::path AutostartEntryPath() {
    const fs::path dir = platform::AutostartDir();
    return dir.empty() ? fs::path() : dir / "com.velmor.remote.desktop";
}

fs::path UserUnitPath() {
    const fs::path dir = platform::UserUnitDir();
    return dir.empty() ? fs::path() : dir / kUnitName;
}

ExecutionMode DetectExecutionMode() {
    std::error_code error;
    const fs::path unit = UserUnitPath();
    // The unit is checked first, so when both files exist the result is kUserUnitInstalled. An
    // error from exists counts as absent.
    if (!unit.empty() && fs::exists(unit, error)) {
        return ExecutionMode::kUserUnitInstalled;
    }
    const fs::path entry = AutostartEntryPath();
    return !entry.empty() && fs::exists(entry, error) ? ExecutionMode::kAutostartInstalled
                                                      : ExecutionMode::kStandalone;
}

bool RunInstall(std::wstring& message) {
    return InstallLoginItemFor(RunningExecutable(), SessionLoginItemKind(), message);
}

bool InstallLoginItemFor(const fs::path& executable, LoginItemKind kind, std::wstring& message) {
    // All three paths are needed, even though only one form is written, because each install also
    // removes the other form.
    if (AutostartEntryPath().empty() || UserUnitPath().empty() || executable.empty()) {
        message = L"Could not work out where this copy of Velmor lives.";
        return false;
    }
    return kind == LoginItemKind::kUserUnit ? InstallUserUnit(executable, message)
                                            : InstallAutostartEntry(executable, message);
}

bool RunUninstall(std::wstring& message) {
    const fs::path entryPath = AutostartEntryPath();
    if (entryPath.empty()) {
        message = L"Could not locate the autostart entry.";
        return false;
    }
    // The unit and its link go first, then the entry, stopping at the first failure.
    if (!RemoveUserUnit(message) ||
        !RemoveIfPresent(entryPath, message, L"Could not remove the autostart entry.")) {
        return false;
    }
    common::Logger::GetCoreLogger()->info("[SETUP] Autostart entry removed.");
    return true;
}

}  // namespace velmor::installer
