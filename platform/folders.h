#pragma once

#include <filesystem>

namespace velmor::platform {

// The folders the system keeps its files in, following the XDG base-directory rules:
// each reads its variable when set to an absolute path, else falls back under $HOME.
// Nothing here creates a folder.

// $XDG_DATA_HOME/Velmor: device key, settings, password verifier, history, address book.
std::filesystem::path AppDataDir();
// $XDG_STATE_HOME/Velmor/logs: the rotating logs.
std::filesystem::path LogDir();
// $XDG_CONFIG_HOME/Velmor: small key=value preferences.
std::filesystem::path ConfigDir();
// $XDG_CONFIG_HOME/autostart: the login item.
std::filesystem::path AutostartDir();
// $XDG_RUNTIME_DIR, else the temporary folder: the single-instance lock.
std::filesystem::path RuntimeDir();
// $XDG_DOWNLOAD_DIR, else ~/Downloads: files received from viewers.
std::filesystem::path DownloadsDir();
// $TMPDIR, else /tmp.
std::filesystem::path TempDir();
// $HOME, else the password database's home of the current user.
std::filesystem::path HomeDir();

// Creates `dir` and its missing parents; folders this call creates get mode 0700.
// Returns false when `dir` does not exist as a folder afterwards.
bool CreatePrivateDirectories(const std::filesystem::path& dir);

}  // namespace velmor::platform
