#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>

#include <QElapsedTimer>
#include <QLocalSocket>

#include "app/single_instance.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/hang_limit.h"
#include "tests/support/temp_dir.h"

namespace velmor::app {
namespace {

using Outcome = platform::InstanceLock::Outcome;
using HandOver = SingleInstance::HandOver;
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
// when the running copy answered and `shown`, counted by it, went from 0 to 1.
bool AskedToShow(SingleInstance& later, const int& shown) {
    auto asked = std::async(std::launch::async,
                            [&later] { return later.HandOverToRunningCopy(test::kHangLimit); });
    PumpUntil([&] { return shown == 1; });
    return asked.get() == HandOver::kShown && shown == 1;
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
    ASSERT_TRUE(running.ListenForShowRequests([&shown] { return ++shown > 0; }));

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

// A running copy whose loop does not run (stopped, or stuck in a call) still takes the
// request into its socket: the later launch finds no answer within the limit, and knows
// which process it is. One that holds the lock and listens nowhere cannot be reached.
TEST(SingleInstanceTest, ACopyThatDoesNotAnswerOrCannotBeReachedIsToldApart) {
    test::OffscreenApplication application;
    test::TempDir home;
    test::TempDir otherHome;
    test::TempDir runtime;
    test::TempDir otherRuntime;
    SingleInstance running(runtime.Path(), home.Path());
    ASSERT_EQ(running.Claim(), Outcome::kTaken);
    ASSERT_TRUE(running.ListenForShowRequests([] {
        ADD_FAILURE() << "shown without its loop";
        return true;
    }));

    SingleInstance later(runtime.Path(), home.Path());
    ASSERT_EQ(later.Claim(), Outcome::kHeldElsewhere);
    EXPECT_EQ(later.HandOverToRunningCopy(300ms), HandOver::kNoAnswer);
    EXPECT_EQ(later.RunningCopyProcess(), getpid());

    SingleInstance silent(otherRuntime.Path(), otherHome.Path());
    ASSERT_EQ(silent.Claim(), Outcome::kTaken);
    SingleInstance unreached(otherRuntime.Path());
    EXPECT_EQ(unreached.HandOverToRunningCopy(300ms), HandOver::kUnreachable);
    EXPECT_EQ(unreached.RunningCopyProcess(), 0);
}

// A running copy that cannot show its window (its display went away, and it is ending)
// leaves each request unanswered: the later launch asks again, and once the copy ends
// it holds the locks and is the one copy. With no copy running at all, it is at once.
TEST(SingleInstanceTest, ALaterLaunchTakesThePlaceOfACopyThatCannotShowItsWindow) {
    test::OffscreenApplication application;
    test::TempDir home;
    test::TempDir runtime;
    auto running = std::make_unique<SingleInstance>(runtime.Path(), home.Path());
    ASSERT_EQ(running->Claim(), Outcome::kTaken);
    int asked = 0;
    ASSERT_TRUE(running->ListenForShowRequests([&asked] {
        ++asked;
        return false;
    }));

    SingleInstance later(runtime.Path(), home.Path());
    ASSERT_EQ(later.Claim(), Outcome::kHeldElsewhere);
    auto handOver = std::async(std::launch::async,
                               [&later] { return later.HandOverToRunningCopy(test::kHangLimit); });
    PumpUntil([&] { return asked >= 2; });
    EXPECT_GE(asked, 2);
    EXPECT_EQ(handOver.wait_for(0s), std::future_status::timeout)
        << "the later launch ended while the copy could not show its window";
    running.reset();
    EXPECT_EQ(handOver.get(), HandOver::kTakenOver);
    EXPECT_EQ(SingleInstance(runtime.Path(), home.Path()).Claim(), Outcome::kHeldElsewhere);

    test::TempDir alone;
    SingleInstance first(alone.Path());
    EXPECT_EQ(first.HandOverToRunningCopy(300ms), HandOver::kTakenOver);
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
        ASSERT_TRUE(running.ListenForShowRequests([&shown] { return ++shown > 0; }));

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
