#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace velmor::update {

// Where this copy of the program lives: the folder an update replaces as a whole, and
// the name of the program file in it.
struct InstallTarget {
    std::filesystem::path folder;
    std::string executableName;
};

// The folder and name of the running program (/proc/self/exe); empty when unknown.
InstallTarget RunningInstallTarget();

// Whether `target` is a folder an update may replace whole: one named "Velmor Remote"
// or "Velmor", as update packages lay it out. A program run from anywhere else (a
// shared folder such as /usr/bin, a build tree) never replaces its folder.
bool IsUpdatableInstall(const InstallTarget& target);

// SHA-256 of everything `fd` holds from its start, as 64 lower-case hexadecimal digits;
// empty when it cannot be read.
std::string HashOfFile(int fd);

// Installs the package in `fd`, whose hash was checked, over `target`: unpacks it in
// `staging` (an empty private folder on the target's filesystem), takes the folder
// "Velmor Remote" (or "Velmor") from it, which must hold the program file, and swaps it
// in place of the target folder, restoring the old one when the swap fails. Returns
// the new program file; the error message is a sentence for the user.
common::Result<std::filesystem::path> InstallPackage(int fd, const std::filesystem::path& staging,
                                                     const InstallTarget& target);

}  // namespace velmor::update
