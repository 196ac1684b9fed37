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

namespace velmor::installer {
namespace fs = std::filesystem;
namespace {

// The system's description of an error as the interface shows it, or `fallback` when
// there is none.
std::wstring Describe(int error, const wchar_t* fallback) {
    if (error != 0) {
        const char* text = std::strerror(error);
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
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !fs::is_regular_file(executable, error)) {
        return {};
    }
    return executable;
}

}  // namespace

fs::path AutostartEntryPath() {
    const fs::path dir = platform::AutostartDir();
    return dir.empty() ? fs::path() : dir / "com.velmor.remote.desktop";
}

ExecutionMode DetectExecutionMode() {
    const fs::path entry = AutostartEntryPath();
    std::error_code error;
    return !entry.empty() && fs::exists(entry, error) ? ExecutionMode::kAutostartInstalled
                                                      : ExecutionMode::kStandalone;
}

bool RunInstall(std::wstring& message) {
    return InstallLoginItemFor(RunningExecutable(), message);
}

bool InstallLoginItemFor(const fs::path& executable, std::wstring& message) {
    const fs::path entryPath = AutostartEntryPath();
    if (entryPath.empty() || executable.empty()) {
        message = L"Could not work out where this copy of Velmor lives.";
        return false;
    }
    const auto entry = FormatAutostartEntry(executable.string());
    if (!entry) {
        message = L"This copy of Velmor lives at a path that an autostart entry cannot hold.";
        return false;
    }
    errno = 0;
    if (!platform::WriteFileAtomically(entryPath, *entry)) {
        message = Describe(errno, L"Could not write the autostart entry.");
        return false;
    }
    common::Logger::GetCoreLogger()->info("[SETUP] Autostart entry installed at '{}'.",
                                          StripControlCharacters(entryPath.string()));
    return true;
}

bool RunUninstall(std::wstring& message) {
    const fs::path entryPath = AutostartEntryPath();
    if (entryPath.empty()) {
        message = L"Could not locate the autostart entry.";
        return false;
    }
    std::error_code error;
    fs::remove(entryPath, error);
    if (error) {
        message = Describe(error.value(), L"Could not remove the autostart entry.");
        return false;
    }
    common::Logger::GetCoreLogger()->info("[SETUP] Autostart entry removed.");
    return true;
}

}  // namespace velmor::installer
