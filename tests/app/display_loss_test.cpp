#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/display_loss.h"
#include "host/unattended_password.h"
#include "protocol/notice_messages.h"
#include "tests/app/running_app.h"
#include "tests/host/test_viewer.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

constexpr const char* kPassword = "display-loss-test-password";

// B's X server dies under the running application while it serves a viewer: B says why
// in its log and on its output, tells the viewer that this host is going as quitting
// does, quits in order, and exits with the status that says its display went away.
TEST(DisplayLossTest, TheHostSaysWhyTellsItsViewersAndExitsWithAStatusThatSaysSo) {
    test::XvfbServer xvfb(1280, 800);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
    test::RunningApp app;
    ASSERT_TRUE(sessionauth::SetUnattendedPassword(kPassword));
    const test::TempDir output;
    ASSERT_TRUE(app.StartKeepingOutput(output / "output.txt"));
    const std::string up = app.WaitForLog("[UI] Dashboard up", test::kHangLimit);
    ASSERT_NE(up.find("[UI] Dashboard up"), std::string::npos) << up;

    const int socket = app.ConnectToHost();
    ASSERT_GE(socket, 0) << "the application's listener could not be reached";
    {
        test::TestViewer viewer(socket);
        ASSERT_TRUE(viewer.Admit(kPassword));
        ASSERT_TRUE(viewer.ReadPictures(1));

        xvfb.Stop();
        uint32_t reason = 0;
        viewer.ReadUntil([&](const SessionMessage& message) {
            const auto* notice = std::get_if<NoticeMessage>(&message.header);
            if (notice == nullptr ||
                notice->code != static_cast<uint32_t>(NoticeCode::SessionEnding))
                return false;
            reason = notice->value;
            return true;
        });
        EXPECT_EQ(reason, kSessionEndingHostQuitting)
            << "the viewer was not told the host is going";
    }
    close(socket);

    EXPECT_EQ(app.Process().WaitForExit(test::kHangLimit), kExitDisplayLost);
    const std::string why = "[APP] The X display " + xvfb.Display() + " went away";
    const std::string log = app.Log();
    EXPECT_NE(log.find(why), std::string::npos) << log;
    EXPECT_NE(log.find("Velmor Remote Linux Application Terminating."), std::string::npos) << log;
    const std::string said = test::ReadFile(output / "output.txt");
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(said.find("LOG ERROR"), std::string::npos) << said;
}

}  // namespace
}  // namespace velmor::app
