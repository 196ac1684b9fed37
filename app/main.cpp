#include <csignal>
#include <cstdio>
#include <utility>

#include <QApplication>

#include "app/clipboard_setup.h"
#include "app/host_services.h"
#include "app/main_window.h"
#include "app/prompt_windows.h"
#include "app/quit_signals.h"
#include "app/startup.h"
#include "app/theme_setup.h"
#include "base/logger.h"
#include "foundation/local_addresses.h"
#include "foundation/process_state.h"
#include "foundation/system_power_manager.h"
#include "host/remote_input_injection.h"
#include "host/session_notices.h"
#include "platform/folders.h"
#include "platform/host_prompts.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/x11/x11_display.h"
#include "protocol/notice_messages.h"
#include "viewer/viewer_control_messages.h"

int main(int argc, char** argv) {
    // A send to a peer that went away must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!velmor::platform::X11DisplayReachable()) {
        const std::string name = velmor::platform::X11DisplayName();
        std::fprintf(stderr, "Velmor Remote needs an X11 display and cannot open %s.\n",
                     name.empty() ? "one (DISPLAY is not set)" : ("DISPLAY=" + name).c_str());
        return 1;
    }

    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmor Remote"));
    velmor::platform::InstallQtMainQueue();
    velmor::app::QuitOnTerminationSignals();
    velmor::app::InstallQtPromptWindows();
    velmor::app::InstallClipboardSync();

    velmor::app::StartLogging(velmor::platform::LogDir());
    velmor::system::SystemPowerManager::Instance().EnableHighPerformanceMode();
    velmor::RefreshLocalLanIps();
    velmor::PrimeRemoteInputPermissions();
    velmor::app::LoadDeviceIdentity();

    velmor::app::ApplyPersistedTheme();
    velmor::app::MainWindow window;
    const auto theme = velmor::app::FollowTheme(window);
    velmor::app::ConnectActivityLog(window);
    window.show();
    auto hostListeners = velmor::app::StartHostListeners();
    auto rendezvous = velmor::app::StartRendezvous();

    auto log = velmor::common::Logger::GetCoreLogger();
    log->info("[UI] Dashboard up (build {}).", velmor::kBuildNumber);
    const int status = application.exec();

    velmor::AnnounceAllViewerSessionsEnding(velmor::kSessionEndingHostQuitting);
    // Before the run flag clears: the connections still run and take it whole.
    velmor::AnnounceSessionEnding(velmor::kSessionEndingHostQuitting, false);
    velmor::g_appRunning = false;
    velmor::prompts::DismissAll();
    rendezvous.reset();
    velmor::app::StopHostServices(std::move(hostListeners));
    velmor::app::RemoveClipboardSync();
    velmor::system::SystemPowerManager::Instance().RestoreDefaultPolicy();
    log->info("Velmor Remote Linux Application Terminating.");
    log.reset();
    velmor::common::Logger::Shutdown();
    return status;
}
