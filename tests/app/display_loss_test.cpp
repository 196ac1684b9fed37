#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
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
constexpr int kHostPort = 9876;

// A TCP connection to the application's listener, made from inside its network
// namespace; -1 when none could be made. Reads and writes on it end at the hang limit.
int ConnectInsideNamespaceOf(pid_t pid) {
    int connected = -1;
    std::thread([&] {
        const int ns =
            open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            if (ns >= 0)
                close(ns);
            return;
        }
        close(ns);
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_port = htons(kHostPort);
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket >= 0 &&
            connect(socket, reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0) {
            timeval limit{std::chrono::seconds(test::kHangLimit).count(), 0};
            setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            connected = socket;
        } else if (socket >= 0) {
            close(socket);
        }
    }).join();
    return connected;
}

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

    const int socket = ConnectInsideNamespaceOf(app.Process().Pid());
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
