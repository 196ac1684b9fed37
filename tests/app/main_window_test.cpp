/*
 * Two checks of the application's window and its entry point. The first starts a virtual X server,
 * a logger and a Qt application on xcb, then builds the main window with an observer and an
 * activity journal. It appends an activity line from a separate thread and pumps the event loop
 * until that line appears in the window's activity text. The second runs the built application
 * binary with DISPLAY pointing at an unreachable display, and expects exit status 1 and exactly
 * one printed line.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <thread>

#include "app/app_observer.h"
#include "app/main_window.h"
#include "base/logger.h"
#include "foundation/activity_journal.h"
#include "platform/main_queue.h"
#include "platform/qt/qt_main_queue.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

TEST(MainWindowTest, ActivityLineFromEngineThreadAppearsInLogView) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Started());
    test::TempDir logs;
    common::Logger::Initialize(logs.Path().string(), "velmor");

    int argc = 1;
    char name[] = "velmor-tests";
    char* argv[] = {name, nullptr};
    // Asks Qt for its xcb backend, so the window opens on the X server started above.
    test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    {
        QApplication application(argc, argv);
        // Installed before the window and journal are built; the backend is only cleared at the
        // end, after the QApplication's scope has closed.
        platform::InstallQtMainQueue();
        test::TempHome home;
        test::DataFolderStores stores;
        ViewerSessionRegistry sessions;
        MainWindow window(sessions, stores.Stores());
        AppObserver observer;
        observer.Show(window, [](int) {});
        ActivityJournal activity(observer);
        window.show();
        EXPECT_EQ(window.windowTitle(), "Velmor Remote");

        std::thread engine(
            [&activity] { activity.Append("[+] Encrypted session established (AES-256-GCM)."); });
        // Joining guarantees the append has returned. The line can still reach the view only once
        // queued events run, which is why the loop below pumps them.
        engine.join();

        QElapsedTimer waited;
        waited.start();
        // Polls in 50 ms slices for at most 5000 ms, so a line that never arrives fails the
        // expectation below instead of hanging the test.
        while (!window.ActivityText().contains("Encrypted session established") &&
               waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Exact equality also proves the view holds this one line and nothing else.
        EXPECT_EQ(window.ActivityText(), "[+] Encrypted session established (AES-256-GCM).");
        EXPECT_TRUE(window.isVisible());
    }
    platform::SetMainQueueBackend(nullptr);
    common::Logger::Shutdown();
}

TEST(AppEntryTest, ExitsWithOneClearLineWithoutDisplay) {
    test::ScopedEnv display("DISPLAY", ":9999");
    // Merging stderr into the pipe captures the message whichever stream the binary writes it to.
    const std::string command = velmor::test::InBuildTree(VELMOR_APP_BINARY) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe);
    // pclose gives the shell's wait status. WIFEXITED rules out a crash or signal before the exit
    // code is compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "Velmor Remote needs an X11 display and cannot open DISPLAY=:9999.\n");
}

}  // namespace
}  // namespace velmor::app
