#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cpu_wait.h"
#include "protocol/input_packet.h"
#include "tests/capture/capture_session_fixture.h"
#include "tests/support/hang_limit.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using platform::MakeSolidFrame;
using CaptureLoopTest = test::CaptureSessionFixture;
using NetworkTelemetryTest = test::CaptureSessionFixture;

// A screen large enough that copying the last picture takes a while.
class CaptureLoopRaceTest : public test::CaptureSessionFixture {
  protected:
    CaptureLoopRaceTest() : CaptureSessionFixture({0, 0, 640, 360}) {}
};

TEST_F(NetworkTelemetryTest, FreshViewerResetsTelemetryBudgetAndLoans) {
    HostCaptureSession& s = Session();
    s.Telemetry().OnFrameSent(1, 100, 9);
    s.Telemetry().OnFrameSent(2, 100, 9);
    clock_.AdvanceMs(20);
    s.Telemetry().OnAck(1);
    ASSERT_GT(s.Telemetry().SmoothedRttMs(), 0.0f);
    {
        const auto slots = s.LockFrame();
        std::vector<uint8_t> records;
        for (size_t tile = 0; tile < s.Ownership().LoanGenerations().size(); ++tile) {
            ASSERT_TRUE(s.Ownership().Lend(tile, 4, records));
        }
    }
    {
        const auto slots = s.LockFrame();
        for (uint32_t tile = 0; tile < 3; ++tile) {
            s.Refine().Mark(tile, true, clock_.NowNs());
        }
        // Two dense frames of soft content, then two calm ones.
        for (const uint32_t changedTiles : {40u, 40u, 0u, 0u}) {
            ChangedTiles frame;
            frame.votingTiles = changedTiles;
            s.VoteOnChangedTiles(frame);
        }
    }
    ASSERT_EQ(s.ChangeDetection().Runs().denseRun, 2);
    ASSERT_EQ(s.ChangeDetection().Runs().calmRun, 2);
    stream_.lanOnly = true;
    s.PrepareFreshViewerSession();
    EXPECT_EQ(s.Telemetry().BytesInFlight(), 0u);
    EXPECT_EQ(s.Telemetry().SmoothedRttMs(), 0.0f);
    EXPECT_EQ(s.Telemetry().LastSendDurationUs(), 0u);
    EXPECT_EQ(s.VideoBitrate().Bitrate(), 3'200'000u);
    EXPECT_EQ(s.FrameByteBudget().Bytes(), 262144u);
    EXPECT_EQ(s.Refine().Pending(), 0);
    EXPECT_EQ(s.ChangeDetection().Runs().denseRun, 0);
    EXPECT_EQ(s.ChangeDetection().Runs().calmRun, 2);
    const auto loans = s.Ownership().LoanGenerations();
    EXPECT_FALSE(loans.empty());
    EXPECT_TRUE(std::all_of(loans.begin(), loans.end(),
                            [](uint64_t generation) { return generation == 0; }));

    stream_.lanOnly = false;
    s.PrepareFreshViewerSession();
    EXPECT_EQ(s.VideoBitrate().Bitrate(), 2'400'000u);
    EXPECT_EQ(s.FrameByteBudget().Bytes(), 32768u);
    s.ResetNetworkTelemetry();
    EXPECT_EQ(s.FrameByteBudget().Bytes(), 131072u);
    EXPECT_EQ(s.VideoBitrate().Bitrate(), 2'400'000u);
}

// A viewer that asks just after a tile keyframe went out may have lost a frame after it
// (its refinement): the request is served, not taken as answered by the keyframe.
TEST_F(NetworkTelemetryTest, AKeyframeRequestJustAfterATileKeyframeIsServed) {
    HostCaptureSession& s = Session();
    s.TileKeyframes().NoteTileKeyframeSent();
    clock_.AdvanceMs(50);
    s.RequestKeyframeFromViewer(kNoFrameIntact);
    EXPECT_TRUE(s.TileKeyframes().Owed());
    EXPECT_TRUE(s.TileKeyframes().PictureOwed());
}

TEST_F(CaptureLoopTest, RedepositsForAnOwedKeyframeAndForRefinement) {
    HostCaptureSession& s = Session();
    const int64_t start = clock_.NowNs();
    Show(MakeSolidFrame(128, 64, 0xFF445566));
    ASSERT_EQ(Deposits(), 1u);
    ASSERT_TRUE(s.TileKeyframes().Owed());
    s.CaptureLoopTurn(start);
    EXPECT_EQ(Deposits(), 2u);
    for (int turn = 0; turn < 3; ++turn) {
        clock_.AdvanceMs(25);
        s.CaptureLoopTurn(start);
    }
    EXPECT_EQ(Deposits(), 2u);
    clock_.AdvanceMs(25);  // 100 ms after the last re-deposit
    s.CaptureLoopTurn(start);
    EXPECT_EQ(Deposits(), 3u);

    // The keyframe went out; tiles still await refinement.
    s.TileKeyframes().NoteTileKeyframeSent();
    {
        const auto slots = s.LockFrame();
        for (uint32_t tile = 0; tile < 4; ++tile) {
            s.Refine().Mark(tile, true, clock_.NowNs());
        }
    }
    const uint64_t afterKeyframe = Deposits();
    int refills = 0;
    for (int turn = 0; turn < 8; ++turn) {
        clock_.AdvanceMs(25);
        const uint64_t before = Deposits();
        s.CaptureLoopTurn(start);
        refills += Deposits() > before ? 1 : 0;
    }
    EXPECT_EQ(refills, 2);  // every 100 ms on 25 ms turns
    EXPECT_EQ(Deposits(), afterKeyframe + 2);
}

TEST_F(CaptureLoopTest, RepeatsVideoAtTheProfilesCadence) {
    HostCaptureSession& s = Session();
    s.TileKeyframes().NoteTileKeyframeSent();
    stream_.profile = 2;
    LendTile();
    const int64_t start = clock_.NowNs();
    Show(MakeSolidFrame(128, 64, 0xFF445566));
    ASSERT_EQ(RingSize(), 1u);
    size_t repeats = 0;
    for (int turn = 0; turn < 40; ++turn) {  // one second of turns
        clock_.AdvanceMs(25);
        const size_t before = RingSize();
        s.CaptureLoopTurn(start);
        repeats += RingSize() - before;
    }
    // Every other 25 ms turn passes 33 ms, until the screen has been still for 1 s.
    EXPECT_EQ(repeats, 19u);
    EXPECT_GT(s.VideoPlane().FramesEncodedInPeriod(), 0u);

    // Static and caught up for 4 s: a fixed profile stops repeating.
    clock_.AdvanceMs(4000);
    s.CaptureLoopTurn(start);
    const size_t settled = RingSize();
    for (int turn = 0; turn < 10; ++turn) {
        clock_.AdvanceMs(25);
        s.CaptureLoopTurn(start);
    }
    EXPECT_EQ(RingSize(), settled);

    // The automatic profile's 33 ms floor paces repeats; it does not undo the stop.
    stream_.profile = 0;
    for (int turn = 0; turn < 10; ++turn) {
        clock_.AdvanceMs(25);
        s.CaptureLoopTurn(start);
    }
    EXPECT_EQ(RingSize(), settled);
}

TEST_F(CaptureLoopTest, WarnsOnceWhenNoFrameArrivedInTwoSeconds) {
    const int64_t start = clock_.NowNs();
    Session().CaptureLoopTurn(start);
    clock_.AdvanceMs(2000);
    Session().CaptureLoopTurn(start);
    clock_.AdvanceMs(25);
    Session().CaptureLoopTurn(start);
    EXPECT_EQ(log_.CountAfterFlush("NO frames have arrived in 2 s"), 1);
}

// Threads of this process that keep one processor busy between them, so the process
// waits for it, until the object goes.
class ProcessorHog {
  public:
    ProcessorHog() {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this, one] {
                sched_setaffinity(0, sizeof(one), &one);
                while (running_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~ProcessorHog() {
        running_ = false;
        for (std::thread& thread : threads_)
            thread.join();
    }

  private:
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

TEST_F(CaptureLoopTest, TheNoFramesMessageNamesTheCauseTheHostCanKnow) {
    const std::string xAdvice = "log in to an X11 session and RESTART";
    const std::string shortOfCpu = "the computer is short of CPU";
    // Runs until the check is made: the waits of threads that ended are not counted.
    std::optional<ProcessorHog> hog;
    struct Case {
        const char* what;
        // Brings the session to the moment frames should have come; false: it could not.
        std::function<bool(test::LogCapture&)> meanwhile;
        // What the log line says; never the other.
        std::string says;
        std::string never;
        std::string activity;
    };
    const Case cases[] = {
        {"a display that cannot be read",
         [&](test::LogCapture&) {
             screen_->FailNextStart("cannot open the display");
             Session().StartStreamWithoutThreads();
             return true;
         },
         xAdvice, shortOfCpu,
         "[!] No screen frames are being captured - the viewer sees black. Check that this is an "
         "X11 session, then restart Velmor Remote."},
        {"a display of a depth the source cannot read",
         [&](test::LogCapture&) {
             screen_->FailNextStart(
                 "the X screen has depth 16 (16 bits a pixel), and only depth-24 and depth-32 "
                 "screens can be read",
                 common::ErrorCode::kInvalidArgument);
             Session().StartStreamWithoutThreads();
             return true;
         },
         "black screen. The display cannot be read: the X screen has depth 16", xAdvice,
         "[!] No screen frames are being captured - the viewer sees black. The display cannot "
         "be read: the X screen has depth 16 (16 bits a pixel), and only depth-24 and depth-32 "
         "screens can be read."},
        {"a stream that stopped",
         [&](test::LogCapture& log) {
             Session().StartStreamWithoutThreads();
             return screen_->EndStream("the display connection was lost") &&
                    log.WaitFor("X11 capture stopped the stream: the display connection was lost");
         },
         xAdvice, shortOfCpu,
         "[!] No screen frames are being captured - the viewer sees black. Check that this is an "
         "X11 session, then restart Velmor Remote."},
        {"a readable display while the process is short of CPU",
         [&](test::LogCapture&) {
             Session().StartStreamWithoutThreads();
             const int64_t before = platform::ProcessCpuWaitNs().value_or(0);
             hog.emplace();
             // Half of the 2 s the check looks back on, whatever else the machine runs.
             return test::WaitUntil(
                 [&] { return platform::ProcessCpuWaitNs().value_or(0) - before >= 1'000'000'000; },
                 test::kHangLimit);
         },
         shortOfCpu, xAdvice,
         "[!] No screen frames yet - this computer is too busy to capture its screen, so the "
         "viewer sees black until it has processor time to spare."},
    };
    VELMOR_SKIP_UNLESS(platform::ProcessCpuWaitNs(), "the kernel keeps no scheduler statistics");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen_ =
            std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 128, 64});
        TearDown();
        SetUp();
        activity_.lines.clear();
        test::LogCapture log;
        const int64_t start = clock_.NowNs();
        Session().CaptureLoopTurn(start);
        ASSERT_TRUE(c.meanwhile(log));
        clock_.AdvanceMs(2000);
        Session().CaptureLoopTurn(start);
        hog.reset();
        ASSERT_TRUE(log.WaitFor("NO frames have arrived in 2 s"));
        EXPECT_EQ(log.CountAfterFlush(c.says), 1);
        EXPECT_EQ(log.CountAfterFlush(c.never), 0);
        EXPECT_TRUE(
            test::WaitUntilPumping([&] { return activity_.Has(c.activity); }, test::kHangLimit))
            << (activity_.lines.empty() ? "" : activity_.lines.back());
    }
    // A readable display on an idle or a busy machine: never the X11 advice.
    TearDown();
    SetUp();
    test::LogCapture log;
    Session().StartStreamWithoutThreads();
    const int64_t start = clock_.NowNs();
    Session().CaptureLoopTurn(start);
    clock_.AdvanceMs(2000);
    Session().CaptureLoopTurn(start);
    ASSERT_TRUE(log.WaitFor("NO frames have arrived in 2 s"));
    EXPECT_EQ(log.CountAfterFlush(xAdvice), 0);
}

// A picture captured while the capture loop re-deposits the last one must stay the last
// picture: were the older copy deposited after it, the host would send the old screen
// and, the screen being still, never notice.
TEST_F(CaptureLoopRaceTest, ARedepositNeverBringsBackAnOlderPicture) {
    HostCaptureSession& s = Session();
    const int64_t start = clock_.NowNs();
    Show(MakeSolidFrame(640, 360, 0xFF000000));
    {
        // A tile owed refinement makes every turn 80 ms after the last fill re-deposit.
        const auto slots = s.LockFrame();
        s.Refine().Mark(0, true, clock_.NowNs());
    }
    for (uint32_t round = 1; round <= 20; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<int> turns{0};
        std::thread loop([&] {
            while (!stop.load() || turns.load() == 0) {
                clock_.AdvanceMs(100);
                s.CaptureLoopTurn(start);
                ++turns;
            }
        });
        const platform::ScreenFrame picture = MakeSolidFrame(640, 360, 0xFF000000 | round << 8);
        Show(picture);
        stop = true;
        loop.join();
        const platform::ScreenFrame last = s.Intake().LastPicture();
        ASSERT_TRUE(last.pixels);
        ASSERT_EQ(last.pixels->Size(), picture.pixels->Size());
        ASSERT_EQ(std::memcmp(last.Data(), picture.Data(), picture.pixels->Size()), 0)
            << "round " << round;
    }
}

}  // namespace
}  // namespace velmor
