#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <QElapsedTimer>
#include <QLocalSocket>

#include "app/single_instance.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/hang_limit.h"

namespace velmor::app {
namespace {

using Outcome = platform::InstanceLock::Outcome;
using namespace std::chrono_literals;

// Pumps the event loop until `done` holds or the hang limit passes.
void PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < std::chrono::milliseconds(test::kHangLimit).count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The later launch blocks while it asks; the running copy answers from its loop. True
// when the ask succeeded and `shown`, counted by the running copy, went from 0 to 1.
bool AskedToShow(const SingleInstance& later, const int& shown) {
    auto asked = std::async(std::launch::async,
                            [&later] { return later.AskRunningCopyToShow(test::kHangLimit); });
    PumpUntil([&] { return shown == 1; });
    return asked.get() && shown == 1;
}

TEST(SingleInstanceTest, ALaterLaunchReachesTheRunningCopyAndNothingElseDoes) {
    test::OffscreenApplication application;
    test::TempDir runtime;
    const auto folder = runtime / "run";  // made on demand

    SingleInstance running(folder);
    ASSERT_EQ(running.Claim(), Outcome::kTaken);
    // A socket file left by a copy that crashed does not stand in the way.
    { std::ofstream(running.SocketPath()) << "stale"; }
    int shown = 0;
    ASSERT_TRUE(running.ListenForShowRequests([&shown] { ++shown; }));

    // Anything but the request is ignored.
    QLocalSocket stranger;
    stranger.connectToServer(QString::fromStdString(running.SocketPath().string()));
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("open /etc/passwd\n");
    stranger.flush();

    SingleInstance later(folder);
    EXPECT_EQ(later.Claim(), Outcome::kHeldElsewhere);
    EXPECT_TRUE(AskedToShow(later, shown));
}

TEST(SingleInstanceTest, NoRunningCopyMeansNoAnswerWithinTheLimit) {
    test::OffscreenApplication application;
    test::TempDir runtime;
    SingleInstance later(runtime.Path());
    EXPECT_FALSE(later.AskRunningCopyToShow(300ms));
}

TEST(SingleInstanceTest, TheNextLaunchIsTheOneCopyOnceTheFirstHasGone) {
    test::OffscreenApplication application;
    test::TempDir runtime;
    {
        SingleInstance first(runtime.Path());
        ASSERT_EQ(first.Claim(), Outcome::kTaken);
    }
    SingleInstance next(runtime.Path());
    EXPECT_EQ(next.Claim(), Outcome::kTaken);
    EXPECT_EQ(SingleInstance({}).Claim(), Outcome::kUnavailable);
}

// One copy per home: a launch with another runtime folder finds the home's lock taken
// and reaches the running copy through the socket it noted there; another home with
// the same runtime folder finds that folder's lock taken. A home whose copy has gone
// is free again.
TEST(SingleInstanceTest, OneCopyPerHomeWhateverTheRuntimeFolder) {
    test::OffscreenApplication application;
    test::TempDir home;
    test::TempDir otherHome;
    test::TempDir runtime;
    test::TempDir otherRuntime;
    int shown = 0;
    {
        SingleInstance running(runtime.Path(), home.Path());
        ASSERT_EQ(running.Claim(), Outcome::kTaken);
        ASSERT_TRUE(running.ListenForShowRequests([&shown] { ++shown; }));

        SingleInstance later(otherRuntime.Path(), home.Path());
        EXPECT_EQ(later.Claim(), Outcome::kHeldElsewhere);
        EXPECT_TRUE(AskedToShow(later, shown));

        EXPECT_EQ(SingleInstance(runtime.Path(), otherHome.Path()).Claim(),
                  Outcome::kHeldElsewhere);
        SingleInstance elsewhere(otherRuntime.Path(), otherHome.Path());
        EXPECT_EQ(elsewhere.Claim(), Outcome::kTaken) << "a failed claim holds nothing";
    }
    EXPECT_EQ(SingleInstance(otherRuntime.Path(), home.Path()).Claim(), Outcome::kTaken);
}

}  // namespace
}  // namespace velmor::app
