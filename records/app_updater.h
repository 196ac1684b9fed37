#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/thread_group.h"
#include "records/maintenance_settings.h"
#include "records/update_check.h"
#include "records/update_installer.h"

namespace velmor {

// Checks the server's feed for a newer signed build and, on the user's request,
// downloads, verifies and installs it in place of this program's folder, then asks for
// a relaunch. Both operations return at once: the work runs on a thread of its own, which
// the updater joins when it goes, and every result reaches its callback on the main
// queue, except the two immediate answers of DownloadAndApply. Operations may overlap;
// each copies what it uses.
class AppUpdater {
  public:
    using Info = UpdateInfo;
    using CheckCallback = std::function<void(const Info&)>;
    using TextCallback = std::function<void(const std::string&)>;
    // Downloaded bytes and the announced total (0 when unknown), at most ten a second.
    using ProgressCallback = std::function<void(uint64_t received, uint64_t total)>;
    // Runs on the main queue with the installed program file once an update is in
    // place; it should end this process in order and start that file.
    using RelaunchHandler = std::function<void(const std::filesystem::path& executable)>;

    // This program's updater: built-in settings, the running program's folder, and a
    // relaunch that replaces the process image at once.
    AppUpdater();

    AppUpdater(MaintenanceSettings settings, update::InstallTarget target,
               RelaunchHandler relaunch);

    // `done` (may be empty) runs once with the result.
    void CheckAsync(CheckCallback done);

    // Applies the offer of a check. A missing download URL fails at once on the
    // caller's thread; otherwise "Downloading the update..." is reported there, then
    // "Verifying the package..." and "Installing..." on the main queue, or exactly one
    // failure text. The offer's signature is checked again and the package's hash is
    // checked on the very file that is then unpacked; nothing in the program's folder
    // changes unless every check passed.
    void DownloadAndApply(const Info& info, TextCallback status, TextCallback failure,
                          ProgressCallback progress = {});

  private:
    const MaintenanceSettings settings_;
    const update::InstallTarget target_;
    const RelaunchHandler relaunch_;
    platform::ThreadGroup work_;
};

}  // namespace velmor
