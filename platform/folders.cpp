#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace velmor::platform {
namespace fs = std::filesystem;
namespace {

// XDG variables count only when they hold an absolute path.
fs::path AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return fs::path(value);
}

fs::path XdgDir(const char* name, const char* fallbackUnderHome) {
    fs::path dir = AbsoluteFromEnv(name);
    return dir.empty() ? HomeDir() / fallbackUnderHome : dir;
}

}  // namespace

fs::path HomeDir() {
    fs::path home = AbsoluteFromEnv("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return fs::path(entry->pw_dir);
    }
    return TempDir();
}

fs::path TempDir() {
    fs::path tmp = AbsoluteFromEnv("TMPDIR");
    return tmp.empty() ? fs::path("/tmp") : tmp;
}

fs::path AppDataDir() {
    return XdgDir("XDG_DATA_HOME", ".local/share") / "Velmor";
}
fs::path LogDir() {
    return XdgDir("XDG_STATE_HOME", ".local/state") / "Velmor" / "logs";
}
fs::path ConfigDir() {
    return XdgDir("XDG_CONFIG_HOME", ".config") / "Velmor";
}
fs::path AutostartDir() {
    return XdgDir("XDG_CONFIG_HOME", ".config") / "autostart";
}
fs::path DownloadsDir() {
    return XdgDir("XDG_DOWNLOAD_DIR", "Downloads");
}

fs::path RuntimeDir() {
    fs::path runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    return runtime.empty() ? TempDir() : runtime;
}

bool CreatePrivateDirectories(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        return true;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir &&
        !CreatePrivateDirectories(dir.parent_path())) {
        return false;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return fs::is_directory(dir, ec);
}

}  // namespace velmor::platform
