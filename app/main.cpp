#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "app/app_controller.h"
#include "app/display_loss.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/test_camera.h"
#include "base/logger.h"
#include "platform/folders.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/x11/x11_display.h"

namespace {

// Long enough for a copy that is quitting (its display gone, say) to end and give way.
constexpr auto kHandOverLimit = std::chrono::seconds(5);

// Said where the person who launched this copy looks, on the terminal and on the screen.
void Say(QMessageBox::Icon icon, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox box(icon, QStringLiteral("Velmor Remote - already running"),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

// What a later launch does when the running copy cannot show its window: the status
// it ends with, once it said why.
int SayWhyNoWindow(velmor::app::SingleInstance::HandOver found, long runningProcess) {
    using HandOver = velmor::app::SingleInstance::HandOver;
    if (found == HandOver::kNoAnswer) {
        const std::string process =
            runningProcess > 0 ? " (process " + std::to_string(runningProcess) + ")" : "";
        const std::string end = runningProcess > 0
                                    ? "End it (kill " + std::to_string(runningProcess) +
                                          ", or kill -9 " + std::to_string(runningProcess) +
                                          " if it stays)"
                                    : "End it";
        Say(QMessageBox::Warning, "Velmor Remote is already running for this user's home folder" +
                                      process +
                                      ", but it does not answer: it is stopped or stuck. " + end +
                                      ", then start Velmor Remote again.");
        return 1;
    }
    // It was started with another runtime folder, whose socket is gone.
    Say(QMessageBox::Information,
        "Velmor Remote is already running for this user's home folder, but its window "
        "cannot be brought forward from here. Use the running copy, or quit it before "
        "starting Velmor Remote again.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A send to a peer that went away must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!velmor::platform::X11DisplayReachable()) {
        const std::string name = velmor::platform::X11DisplayName();
        std::fprintf(stderr, "Velmor Remote needs an X11 display and cannot open %s.\n",
                     name.empty() ? "one (DISPLAY is not set)" : ("DISPLAY=" + name).c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmor Remote"));

    // One copy per home: a later launch only brings the running copy's window forward.
    velmor::app::SingleInstance instance(velmor::platform::RuntimeDir(),
                                         velmor::platform::AppDataDir());
    auto claim = instance.Claim();
    if (claim == velmor::platform::InstanceLock::Outcome::kHeldElsewhere) {
        using HandOver = velmor::app::SingleInstance::HandOver;
        const HandOver found = instance.HandOverToRunningCopy(kHandOverLimit);
        if (found == HandOver::kShown) {
            return 0;
        }
        if (found != HandOver::kTakenOver) {
            return SayWhyNoWindow(found, instance.RunningCopyProcess());
        }
        claim = velmor::platform::InstanceLock::Outcome::kTaken;
    }
    // Said in the activity pane once the window is up.
    std::vector<std::string> saidAtStart;
    if (claim == velmor::platform::InstanceLock::Outcome::kTaken) {
        saidAtStart = velmor::app::RemoveInterruptedStoreWrites();
    }

    velmor::platform::InstallQtMainQueue();
    velmor::app::QuitOnTerminationSignals();

    velmor::app::AppController controller;
    controller.Start();
    for (const std::string& line : saidAtStart) {
        controller.Activity().Append(line);
    }
    velmor::app::OnDisplayLoss([&controller](const QString& why) {
        controller.ShutdownForLostDisplay(why.toStdString());
        std::fflush(nullptr);
        std::quick_exit(velmor::app::kExitDisplayLost);
    });
    velmor::app::InstallTestCameraFromEnvironment(controller.Calls().localCamera);
    auto log = velmor::common::Logger::GetCoreLogger();
    if (claim == velmor::platform::InstanceLock::Outcome::kUnavailable) {
        log->warn("[APP] No single-instance lock could be taken; another copy may run too.");
    } else if (!instance.ListenForShowRequests([&controller] {
                   // Not a window nobody can see: a copy whose display went away is
                   // ending, and the launch waits to take its place.
                   if (!velmor::platform::X11DisplayReachable()) {
                       return false;
                   }
                   velmor::common::Logger::GetCoreLogger()->info(
                       "[UI] Another launch asked for the window.");
                   controller.ShowWindow();
                   return true;
               })) {
        log->warn("[APP] A later launch cannot reach this copy to show its window.");
    }
    log.reset();

    application.exec();
    controller.Shutdown();
    // Threads of connections still ending may run on: leave without the static
    // destructors they could still be using.
    std::fflush(nullptr);
    std::quick_exit(0);
}
