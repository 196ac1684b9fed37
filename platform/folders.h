#pragma once

#include <sys/types.h>

#include <filesystem>

namespace velmor::platform {

// The folders the system keeps its files in, following the XDG base-directory rules:
// each reads its variable when set to an absolute path, else falls back under $HOME.
// Only the home fallback creates a folder. Every function returns an empty path when
// no home folder exists and none can be made.

// $XDG_DATA_HOME/Velmor: device key, settings, password verifier, history, address book.
// A folder left open to others (by an older version, a copy, a umask) is narrowed to
// 0700 whenever it is asked for.
std::filesystem::path AppDataDir();
// AppDataDir()/`name`, or an empty path when there is no data folder.
std::filesystem::path AppDataFile(const std::filesystem::path& name);
// $XDG_STATE_HOME/Velmor/logs: the rotating logs.
std::filesystem::path LogDir();
// $XDG_CONFIG_HOME/Velmor: small key=value preferences.
std::filesystem::path ConfigDir();
// $XDG_CONFIG_HOME/autostart: the login item.
std::filesystem::path AutostartDir();
// $XDG_CONFIG_HOME/systemd/user: the login item where a systemd user manager runs.
std::filesystem::path UserUnitDir();
// $XDG_RUNTIME_DIR, else the private per-user folder of PrivateFallbackHome: the
// single-instance lock and its raise socket.
std::filesystem::path RuntimeDir();
// $XDG_DOWNLOAD_DIR, else ~/Downloads: files received from viewers.
std::filesystem::path DownloadsDir();
// $TMPDIR, else /tmp.
std::filesystem::path TempDir();
// $HOME, else the password database's home of the current user, else the private
// per-user folder of PrivateFallbackHome under the temporary folder.
std::filesystem::path HomeDir();

// Narrows an existing folder of ours (a real folder, owned by this user) to 0700; a
// symlink, someone else's folder or a missing one is left alone.
void TightenOwnFolder(const std::filesystem::path& dir);

// Creates `dir` and its missing parents; folders this call creates get mode 0700.
// Returns false when `dir` does not exist as a folder afterwards.
bool CreatePrivateDirectories(const std::filesystem::path& dir);

// Stands in for a home folder when the system knows none: `tempRoot`/velmor-<uid>,
// created 0700. A shared temporary folder lets other local users plant a folder or a
// symlink there first, so an existing entry is used only when it is a real folder owned
// by `uid` (its mode is then narrowed to 0700); otherwise a fresh folder with a random
// name is made instead. Returns an empty path when no folder can be made.
std::filesystem::path PrivateFallbackHome(const std::filesystem::path& tempRoot, uid_t uid);

}  // namespace velmor::platform
