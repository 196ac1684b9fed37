#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <chrono>
#include <functional>

#include "app/app_controller.h"
#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/root_view.h"
#include "app/main_window.h"
#include "platform/main_queue.h"
#include "platform/qt/qt_main_queue.h"
#include "tests/app/qt_fixture.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/net/network_namespaces.h"
#include "tests/support/hang_limit.h"
#include "tests/support/temp_home.h"

namespace velmor::app {
namespace {

constexpr const char* kOffline = "Offline: no IPv4 address";

// The controller started on a machine whose only network is its loopback: this thread,
// and every thread the controller starts, live in a network namespace of the test's own,
// where the test adds and removes an interface's address while the application runs.
class AppOnItsOwnNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!machine_.Ready()) {
            GTEST_SKIP() << "network namespaces need root and iproute2";
        }
        ASSERT_TRUE(test::RunCommand("ip -n " + machine_.Name() +
                                     " link add vlma type veth peer name vlmb"));
        ASSERT_TRUE(test::RunCommand("ip -n " + machine_.Name() + " link set vlma up"));
        originalNetwork_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(originalNetwork_, 0);
        const int machine =
            open(("/var/run/netns/" + machine_.Name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(machine, 0);
        ASSERT_EQ(setns(machine, CLONE_NEWNET), 0);
        close(machine);
        platform::InstallQtMainQueue();
        controller_.Start();
    }

    void TearDown() override {
        controller_.Shutdown();
        platform::SetMainQueueBackend(nullptr);
        if (originalNetwork_ >= 0) {
            EXPECT_EQ(setns(originalNetwork_, CLONE_NEWNET), 0);
            close(originalNetwork_);
        }
    }

    bool Address(const char* change) const {
        return test::RunCommand("ip -n " + machine_.Name() + " addr " + change +
                                " 10.231.40.1/24 dev vlma");
    }

    QString Drawn() {
        VelmorRootView& root = *controller_.Window().RootView();
        test::TextRecorder recorder(root.width(), root.height());
        root.render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return recorder.All();
    }

    // Runs the event loop until `done` holds or the hang limit passes.
    bool RunUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        const auto limit = std::chrono::milliseconds(test::kHangLimit).count();
        while (!done() && waited.elapsed() < limit) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return done();
    }

    test::NetworkNamespace machine_;
    int originalNetwork_ = -1;
    test::TempHome home_;
    test::OffscreenApplication application_;
    AppController controller_;
};

// The status, and the address a dial's search starts from, follow an address that
// arrives after start-up and one that goes away again.
TEST_F(AppOnItsOwnNetworkTest, TheStatusFollowsAnAddressThatComesAndGoes) {
    ASSERT_TRUE(Drawn().contains(kOffline)) << Drawn().toStdString();

    ASSERT_TRUE(Address("add"));
    EXPECT_TRUE(RunUntil([&] { return !Drawn().contains(kOffline); })) << Drawn().toStdString();
    EXPECT_EQ(controller_.Viewer().Addresses().Primary(), "10.231.40.1");

    ASSERT_TRUE(Address("del"));
    EXPECT_TRUE(RunUntil([&] { return Drawn().contains(kOffline); })) << Drawn().toStdString();
    EXPECT_EQ(controller_.Viewer().Addresses().Primary(), "127.0.0.1");
}

}  // namespace
}  // namespace velmor::app
