/*
 * Resolves the per-user folders from XDG variables, with fallbacks under the home folder. HomeDir
 * tries $HOME, then the password database, then a private folder made under the temporary folder
 * by PrivateFallbackHome. ClaimPrivateFolder accepts an existing folder only through a descriptor
 * opened without following links. AppDataDir narrows its folder to 0700 on each call, and
 * CreatePrivateDirectories builds missing parents with mode 0700.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace velmor::platform {
namespace fs = std::filesystem;
namespace {

// XDG variables count only when they hold an absolute path.
fs::path AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    // Only a leading '/' is checked; an unset, empty or relative value yields an empty path.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return fs::path(value);
}

fs::path XdgDir(const char* name, const char* fallbackUnderHome) {
    fs::path dir = AbsoluteFromEnv(name);
    if (!dir.empty()) {
        return dir;
    }
    const fs::path home = HomeDir();
    // With no home, the result is empty, and Under keeps it empty rather than producing a relative
    // path.
    return home.empty() ? fs::path() : home / fallbackUnderHome;
}

fs::path Under(const fs::path& base, const fs::path& child) {
    return base.empty() ? fs::path() : base / child;
}

// Opened without following a symlink, so the checks and the chmod apply to the folder
// itself and not to whatever a planted link points at.
bool ClaimPrivateFolder(const fs::path& dir, uid_t uid) {
    // O_NOFOLLOW makes open fail on a symlink, so a planted link is never claimed.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // Masking 07777 includes the setuid, setgid and sticky bits, so any mode other than exactly
    // 0700 is rewritten through the same descriptor.
    const bool claimed = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
                         ((info.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0);
    close(fd);
    return claimed;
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
    // The function-local static is computed once, on first need, so later calls return the same
    // folder.
    static const fs::path fallback = PrivateFallbackHome(TempDir(), getuid());
    return fallback;
}

fs::path PrivateFallbackHome(const fs::path& tempRoot, uid_t uid) {
    const fs::path fixed = tempRoot / ("velmor-" + std::to_string(uid));
    // An entry that already exists is used only when it passes ClaimPrivateFolder; otherwise a
    // fresh folder is made.
    if ((mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) && ClaimPrivateFolder(fixed, uid)) {
        return fixed;
    }
    // mkdtemp replaces the six X's with random characters and creates the folder with mode 0700.
    std::string fresh = fixed.string() + "-XXXXXX";
    if (mkdtemp(fresh.data()) == nullptr) {
        return {};
    }
    return fs::path(fresh);
}

fs::path TempDir() {
    fs::path tmp = AbsoluteFromEnv("TMPDIR");
    return tmp.empty() ? fs::path("/tmp") : tmp;
}

fs::path AppDataDir() {
    const fs::path dir = Under(XdgDir("XDG_DATA_HOME", ".local/share"), "Velmor");
    // Runs on every call, so a folder widened later is narrowed again the next time it is asked
    // for.
    TightenOwnFolder(dir);
    return dir;
}
fs::path AppDataFile(const fs::path& name) {
    return Under(AppDataDir(), name);
}
fs::path LogDir() {
    return Under(XdgDir("XDG_STATE_HOME", ".local/state"), "Velmor/logs");
}
fs::path ConfigDir() {
    return Under(XdgDir("XDG_CONFIG_HOME", ".config"), "Velmor");
}
fs::path AutostartDir() {
    return Under(XdgDir("XDG_CONFIG_HOME", ".config"), "autostart");
}
fs::path UserUnitDir() {
    return Under(XdgDir("XDG_CONFIG_HOME", ".config"), "systemd/user");
}
fs::path DownloadsDir() {
    return XdgDir("XDG_DOWNLOAD_DIR", "Downloads");
}

fs::path RuntimeDir() {
    fs::path runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    return runtime.empty() ? PrivateFallbackHome(TempDir(), getuid()) : runtime;
}

void TightenOwnFolder(const fs::path& dir) {
    struct stat info {};
    if (dir.empty() || lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || (info.st_mode & 077) == 0) {
        return;
    }
    chmod(dir.c_str(), 0700);
}

bool CreatePrivateDirectories(const fs::path& dir) {
    std::error_code ec;
    // An existing folder is returned as it is, with its mode unchanged.
    if (fs::is_directory(dir, ec)) {
        return true;
    }
    // Recursion climbs to the first existing ancestor; the parent_path() != dir test stops at "/".
    if (dir.has_parent_path() && dir.parent_path() != dir &&
        !CreatePrivateDirectories(dir.parent_path())) {
        return false;
    }
    // EEXIST covers another process creating the folder in between; the final check rejects a
    // non-folder of that name.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return fs::is_directory(dir, ec);
}

}  // namespace velmor::platform
