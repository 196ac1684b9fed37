// A meeting guest that is the application itself, in a process of its own: the
// application's controller with its window on $DISPLAY, in a home of its own, joins a
// host's meeting on 127.0.0.1 as its meeting code does and answers the password window
// with the password given, as a person would. What the meeting shows goes through the
// application's own path to its window (decode, compositor, the session's canvas painted
// by Qt), which its test reads back from the X server. On its report descriptor it writes
// "picture X Y W H at=NS" whenever the place on the screen where the canvas shows the
// host's picture changes (root window coordinates), "chat TEXT at=NS" for every chat line
// that reaches the session and "sound N at=NS" when the host's sound played here rose to
// N frames (at most every 100 ms) (NS the steady clock's nanoseconds, which every process
// on the machine shares). A command on that descriptor, its end or SIGTERM quits the
// application as its Quit item does.
// Arguments: port, password, home folder, control socket descriptor.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/app_controller.h"
#include "app/prompt_dialogs.h"
#include "app/quit_signals.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "net/dialler.h"
#include "platform/qt/qt_main_queue.h"
#include "tests/net/guest_chat_and_sound_reports.h"
#include "tests/support/probe_reporter.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

// The application's folders, all in `home`, as a user of their own has them.
void LiveIn(const std::filesystem::path& home) {
    const std::filesystem::path runtime = home / "run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Types the password into the password window, when one shows, and presses its OK.
void AnswerPasswordWindow(const QString& password) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = dynamic_cast<app::PasswordDialog*>(window);
        if (dialog == nullptr || !dialog->isVisible())
            continue;
        if (auto* field = dialog->findChild<QLineEdit*>())
            field->setText(password);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isDefault())
                button->click();
        }
    }
}

// Where the shown canvas draws the host's picture, in root window coordinates; empty
// while none shows one.
QRect ShownPicture() {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* canvas = dynamic_cast<app::RemoteDesktopCanvasView*>(widget);
        if (canvas == nullptr || !canvas->isVisible())
            continue;
        const QRect area = canvas->PictureArea().toAlignedRect();
        if (!area.isEmpty())
            return QRect(canvas->mapToGlobal(area.topLeft()), area.size());
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const std::string port = argv[1];
    const QString password = QString::fromStdString(argv[2]);
    const int control = std::atoi(argv[4]);
    LiveIn(argv[3]);
    std::signal(SIGPIPE, SIG_IGN);
    test::ProbeReporter report(control);

    QApplication application(argc, argv);
    platform::InstallQtMainQueue();
    app::QuitOnTerminationSignals();
    app::AppController controller;
    controller.Start();
    ViewerService& viewer = controller.Viewer();

    std::thread dial([&viewer, target = "127.0.0.1:" + port] {
        DialFromViewer(viewer, target, viewer.Dials().Begin(/*meeting=*/true));
    });
    QRect reported;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        AnswerPasswordWindow(password);
        const QRect picture = ShownPicture();
        if (picture != reported && !picture.isEmpty()) {
            reported = picture;
            report.Line("picture " + std::to_string(picture.x()) + " " +
                        std::to_string(picture.y()) + " " + std::to_string(picture.width()) + " " +
                        std::to_string(picture.height()));
        }
    });
    look.start(100);

    std::atomic<bool> quitting{false};
    std::optional<test::GuestChatAndSoundReports> reports(
        std::in_place, report,
        [&viewer] {
            std::vector<call::ChatMessage> lines;
            for (const auto& session : viewer.Sessions().Snapshot()) {
                const auto log = session->callState.ChatLog();
                lines.insert(lines.end(), log.begin(), log.end());
            }
            return lines;
        },
        controller.Calls().players.screen);
    std::thread commander([&] {
        while (!quitting.load()) {
            pollfd command{control, POLLIN, 0};
            if (poll(&command, 1, 100) > 0) {
                QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
                return;
            }
        }
    });

    QApplication::exec();
    quitting = true;
    commander.join();
    reports.reset();
    controller.Shutdown();
    dial.join();
    std::quick_exit(0);
}
