/*
 * Three launch steps that the caller runs once each: set up logging and head the log with the
 * run's version and settings, load the device identity with a fixed fallback ID, and clear what
 * interrupted writes and received-file transfers left behind. No state is kept between the calls.
 */
#include "app/startup.h"

#include <unistd.h>

#include "app/dev_log_links.h"
#include "base/logger.h"
#include "clipboard/receive_folder.h"
#include "foundation/device_identity.h"
#include "foundation/failed_write_notice.h"
#include "foundation/process_state.h"
#include "foundation/settings.h"
#include "host/unattended_password.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/user_settings.h"
#include "records/login_item.h"

namespace velmor::app {
namespace fs = std::filesystem;

void StartLogging(const fs::path& logDir) {
    platform::CreatePrivateDirectories(logDir);
    common::Logger::Initialize(logDir.string(), "velmor");
    // Passing an error code means current_path reports a failure by returning an empty path
    // instead of throwing.
    if (DevelopmentLogLinksWanted()) {
        std::error_code ec;
        LinkDevelopmentLogs(fs::current_path(ec), logDir / "velmor.log");
    }
    // The start-up block: every log file this run writes begins with these lines.
    auto log = common::Logger::GetCoreLogger();
    log->info("[START] Velmor Remote {} (build {}), process {}, logging to {}{}", kVersionText,
              kBuildNumber, getpid(), logDir.string(),
              common::Logger::Verbose() ? " (verbose)" : "");
    // Only the setting's presence is tested; its stored text is logged as it is, and "none" when
    // unset.
    const auto rendezvous = platform::StoredUserSettings().Get("rendezvous_server");
    log->info(
        "[START] Settings: calls and meetings {}, unattended password {}, rendezvous "
        "server {}",
        settings::CallFeaturesEnabled() ? "on" : "off",
        sessionauth::HasUnattendedPassword() ? "set" : "not set",
        rendezvous ? *rendezvous : std::string("none"));
}

std::string LoadDeviceIdentity(ActivityJournal* activity) {
    auto manager = identity::CreateDeviceIdentityManager();
    // A failed initialisation yields the fallback ID without raising any write notice.
    if (!manager->Initialize()) {
        return "123456789";
    }
    const identity::DeviceIdentity& identity = manager->GetIdentity();
    // After is given whether the key was stored, the key file's path and the store error, so a new
    // ID that was not saved can be reported to `activity`.
    FailedWriteNotice(activity, "This machine's ID " + identity.formattedId,
                      "the next start gives it another one")
        .After(identity.keyStored, platform::AppDataFile("device.key"), identity.storeError);
    return std::to_string(identity.deviceId);
}

std::vector<std::string> RemoveInterruptedStoreWrites() {
    platform::RemoveInterruptedWritesIn(platform::AppDataDir());
    platform::RemoveInterruptedWritesIn(platform::ConfigDir());
    // The login items live among other programs' files: only their own leftovers go.
    platform::RemoveInterruptedWritesOf(installer::AutostartEntryPath());
    platform::RemoveInterruptedWritesOf(installer::UserUnitPath());
    return SweepReceiveFolderAtStart();
}

}  // namespace velmor::app
