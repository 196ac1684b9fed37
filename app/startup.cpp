#include "app/startup.h"

#include <QPointer>
#include <QString>

#include "app/main_window.h"
#include "base/logger.h"
#include "foundation/activity_log.h"
#include "foundation/device_identity.h"
#include "foundation/local_device_id.h"
#include "platform/folders.h"

namespace velmor::app {
namespace fs = std::filesystem;

namespace {

// Lets a developer running from a source checkout find the log next to the code.
void LinkWorkingDirectoryLogs(const fs::path& logFile) {
    std::error_code ec;
    if (!fs::is_directory("logs", ec)) {
        return;
    }
    for (const char* linkName : {"logs/velmor.log", "logs/velmor_app.log"}) {
        const fs::path link(linkName);
        if (fs::is_symlink(fs::symlink_status(link, ec))) {
            fs::remove(link, ec);
        }
        if (!fs::exists(fs::symlink_status(link, ec))) {
            fs::create_symlink(logFile, link, ec);
        }
    }
}

}  // namespace

void StartLogging(const fs::path& logDir) {
    platform::CreatePrivateDirectories(logDir);
    common::Logger::Initialize(logDir.string(), "velmor");
    LinkWorkingDirectoryLogs(logDir / "velmor.log");
}

void LoadDeviceIdentity() {
    auto manager = identity::CreateDeviceIdentityManager();
    if (manager->Initialize()) {
        g_my_device_id_str = std::to_string(manager->GetIdentity().deviceId);
        g_my_display_id_str = manager->GetFormattedId();
    }
}

void ConnectActivityLog(MainWindow& window) {
    QPointer<MainWindow> target(&window);
    g_logCallback = [target](const std::string& line) {
        if (target) {
            target->AppendActivityLine(QString::fromStdString(line));
        }
    };
}

}  // namespace velmor::app
