/*
 * End-to-end tests that run the real host and the real viewer in one process, over loopback TCP
 * through LoopbackRemoteSession. The host's screen is either an in-memory screen repainted by a
 * ScreenFeeder thread or an Xvfb server drawn on by an X client. Each test starts a session with
 * the host's access code, waits for admission by pumping the main queue, then ends it from either
 * side or breaks it. It then checks the pictures shown, the activity lines, the status lines, the
 * connect phases and the history. The fixtures rely on member declaration order: services are
 * built after what they are handed and destroyed before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/plane_trace.h"
#include "foundation/connection_history.h"
#include "foundation/settings.h"
#include "host/host_service.h"
#include "host/session_notices.h"
#include "host/temporary_access_code.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "platform/screen_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/loopback_remote_session.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "tests/viewer/viewer_fixtures.h"
#include "viewer/viewer_control_messages.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Phase = test::RecordingViewerObserver::Phase;

// 256 x 128 is 8 x 4 tiles of 32 pixels, so no tile is partial.
constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;

// The host's main display, shown to its capture every 20 ms as a screen repaints.
class ScreenFeeder {
  public:
    // `thread_` is declared last, so it is constructed after the mutex, the picture and `running_`
    // exist, even though it is listed second in the initialiser list.
    explicit ScreenFeeder(std::shared_ptr<platform::MemoryScreen> screen)
        : screen_(std::move(screen)), thread_([this] { Run(); }) {}
    // Run checks `running_` only at the top of each loop, so stopping can take up to one 20 ms
    // sleep plus a copy.
    ~ScreenFeeder() {
        running_ = false;
        thread_.join();
    }

    void Show(const test::Picture& picture) {
        std::lock_guard lock(mutex_);
        picture_ = picture;
    }

  private:
    // Each pass copies the whole picture into a fresh buffer under the lock and marks the whole
    // frame changed. The host is therefore offered every pixel every 20 ms, even when nothing
    // moved.
    void Run() {
        while (running_) {
            platform::ScreenFrame frame;
            {
                std::lock_guard lock(mutex_);
                frame.width = static_cast<int32_t>(picture_.width);
                frame.height = static_cast<int32_t>(picture_.height);
                // At the 256-pixel width this stride is 1024 bytes.
                frame.stride = frame.width * 4;
                // A new shared buffer is made each frame, so a frame already handed to the screen
                // never shares memory with `picture_`, which Show may overwrite.
                auto pixels = std::make_shared<platform::PixelBuffer>(picture_.pixels.size());
                std::memcpy(pixels->Data(), picture_.pixels.data(), picture_.pixels.size());
                frame.pixels = std::move(pixels);
            }
            frame.changed =
                platform::PixelRegion(platform::PixelRect::FromSize(frame.width, frame.height));
            frame.captureTimeUs = static_cast<uint64_t>(platform::SteadyNowUs());
            screen_->Show(std::move(frame));
            std::this_thread::sleep_for(20ms);
        }
    }

    std::shared_ptr<platform::MemoryScreen> screen_;
    std::mutex mutex_;
    // The screen has a full-size picture to show before the first Show call.
    test::Picture picture_{kWidth, kHeight};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class RemoteSessionTest : public ::testing::Test {
  protected:
    // "Front desk" is the name the host's expected activity lines use. Seed 7 is rebuilt by the
    // tests as the picture they expect to see first.
    void SetUp() override {
        EXPECT_TRUE(settings::SetDisplayName("Front desk"));
        host_.engine.UseScreenSource(
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
        feeder_.Show(test::NoisePicture(kWidth, kHeight, 7));
    }

    // The engine is shut down before any member is destroyed, while the feeder and the screen it
    // captures still exist.
    void TearDown() override { host_.engine.Shutdown(); }

    // Admission takes two things: the viewer's session marked authorised, and the session listed
    // in the viewer's sessions. Both are waited on by pumping the main queue, where the viewer's
    // reports arrive.
    bool Admitted(test::LoopbackRemoteSession& remote) {
        return remote.PumpUntil(
            [&] {
                return remote.Session()->authorised.load() &&
                       !viewer_.Sessions().Snapshot().empty();
            },
            test::kHangLimit);
    }

    bool Has(const std::string& line) const { return activity_.Has(line); }

    // Declared first, so it is constructed before, and destroyed after, every service below.
    test::TempHome home_;
    std::shared_ptr<platform::MemoryScreen> screen_ =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, kWidth, kHeight});
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    // `calls_`, `clipboard_`, `activity_` and `monitors_` are declared above `host_`, so they
    // exist when it is constructed.
    HostService host_{calls_,
                      clipboard_,
                      activity_.journal,
                      {.blanker = std::make_shared<platform::MemoryDisplayBlanker>(monitors_)}};
    // The feeder's thread starts here at construction, before SetUp gives it the noise picture.
    // Until then it shows a blank frame.
    ScreenFeeder feeder_{screen_};
    test::RecordingViewerObserver reports_;
    // One prompt-windows object is shared by the viewer's prompts and by LoopbackRemoteSession,
    // which scripts the consent answer and the secret into it.
    const std::shared_ptr<prompts::ScriptedPromptWindows> windows_ =
        std::make_shared<prompts::ScriptedPromptWindows>();
    ViewerService viewer_{reports_, calls_, clipboard_, activity_.journal,
                          std::make_shared<prompts::LocalPrompts>(windows_)};
};

TEST_F(RemoteSessionTest, AccessCodeAdmitsAndTheViewerLeavingStopsTheHost) {
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    // The host's current access code serves as the secret the viewer's user types.
    remote.Start(host_.accessCode.Current());
    ASSERT_TRUE(Admitted(remote));
    EXPECT_TRUE(remote.WaitForPicture([](const std::vector<uint8_t>&, uint32_t w,
                                         uint32_t h) { return w == kWidth && h == kHeight; },
                                      test::kHangLimit))
        << "the host's picture reaches the viewer";
    EXPECT_TRUE(host_.engine.Running());

    AnnounceAllViewerSessionsEnding(viewer_.Sessions(), kSessionEndingHostQuitting);
    remote.EndFromViewer();
    ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    EXPECT_TRUE(Has("[-] Front desk closed the session."));
    EXPECT_TRUE(Has("[*] Remote Desktop session closed."));
    // With its only viewer gone, the engine no longer runs.
    EXPECT_EQ(host_.engine.ViewerCount(), 0);
    EXPECT_FALSE(host_.engine.Running());
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
    EXPECT_EQ(reports_.phases.back(), Phase(5, ""));
    // The status line ends saying the session closed, not that it still streams.
    const auto statusLines = reports_.StatusTexts();
    // Exactly two lines are expected: the connected line and the closed line, with nothing after
    // the close.
    ASSERT_EQ(statusLines.size(), 2u);
    EXPECT_EQ(statusLines[0], "Connected to 127.0.0.1! Remote Desktop streaming active.");
    EXPECT_TRUE(statusLines[1].starts_with("Session with ") && statusLines[1].ends_with(" closed."))
        << statusLines[1];
    const auto history = viewer_.History().Snapshot();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].target, L"127.0.0.1");
}

// Quitting here, from the menu or on a termination signal, ends each session as this
// end's own doing: the host, told why, may close its side first, and the history must
// still not call the session lost.
TEST_F(RemoteSessionTest, QuittingHereRecordsTheSessionAsEndedHereNotLost) {
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    remote.Start(host_.accessCode.Current());
    ASSERT_TRUE(Admitted(remote));

    // The ending is announced before the sessions end, so the host is told why. It may then close
    // its side before the viewer does.
    AnnounceAllViewerSessionsEnding(viewer_.Sessions(), kSessionEndingHostQuitting);
    viewer_.EndSessions();
    ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    const auto history = viewer_.History().Snapshot();
    ASSERT_EQ(history.size(), 1u);
    // An empty ending label is how this history records a session that was not lost.
    EXPECT_EQ(ConnectionHistory::EndingLabel(history[0].ending), L"");
    const auto statusLines = reports_.StatusTexts();
    ASSERT_FALSE(statusLines.empty());
    EXPECT_TRUE(statusLines.back().starts_with("Session with ") &&
                statusLines.back().ends_with(" closed."))
        << statusLines.back();
}

// The viewer shows `expected`, byte for byte.
auto Shows(const test::Picture& expected) {
    // `expected` is captured by reference, so the returned check is only valid while the caller's
    // picture lives; each use here passes it straight to WaitForPicture.
    return [&expected](const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
        return width == expected.width && height == expected.height && pixels == expected.pixels;
    };
}

// Every row of `picture` moved `shift` pixels to the left, wrapping around: a scroll
// that changes every tile.
test::Picture Scrolled(const test::Picture& picture, uint32_t shift) {
    // Pixel x takes the source pixel (x + shift) mod width. With width 256 and shift 3, x = 254
    // takes x = 1.
    test::Picture moved(picture.width, picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(moved.At(x, y), picture.At((x + shift) % picture.width, y), 4);
    }
    return moved;
}

TEST_F(RemoteSessionTest, PictureSettlesPixelExactAndFollowsAChange) {
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    remote.Start(host_.accessCode.Current());
    ASSERT_TRUE(Admitted(remote));
    // This is rebuilt with SetUp's seed 7, so it equals what the feeder is showing.
    const test::Picture first = test::NoisePicture(kWidth, kHeight, 7);
    EXPECT_TRUE(remote.WaitForPicture(Shows(first), test::kHangLimit))
        << "the host's screen, pixel for pixel";

    // A window opens on the host: one block of tiles changes, at an odd offset.
    test::Picture second = first;
    const test::Picture window = test::NoisePicture(97, 45, 11);
    // The window covers x 41..137 and y 30..74. That touches tile columns 1 to 4 and rows 0 to 2,
    // and neither edge falls on a tile boundary.
    second.Paste(41, 30, window.width, window.height, window.pixels.data());
    feeder_.Show(second);
    EXPECT_TRUE(remote.WaitForPicture(Shows(second), test::kHangLimit))
        << "the change reaches the viewer";
}

// Motion moves the changing tiles onto the video plane; once the screen is
// still, the refine wave hands every tile back and the picture is exact again.
TEST_F(RemoteSessionTest, MotionGoesOverTheVideoPlaneAndStillnessBringsExactPixelsBack) {
    // The variable must be set before the plane trace is read. If the trace does not list exactly
    // tile (3, 1), it was read earlier in this process, and the test is skipped rather than
    // failed.
    test::ScopedEnv trace("VELMOR_PLANE_TRACE", "3,1");
    VELMOR_SKIP_UNLESS((PlaneTraceTiles() == std::vector<PlaneTraceTile>{{3, 1}}),
                       "the plane trace was read before this test set it; run it alone");
    // Capture starts before the session, so the plane log lines of its first frames are caught.
    test::LogCapture logs;
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    remote.Start(host_.accessCode.Current());
    ASSERT_TRUE(Admitted(remote));
    const test::Picture start = test::NoisePicture(kWidth, kHeight, 7);
    ASSERT_TRUE(remote.WaitForPicture(Shows(start), test::kHangLimit));

    test::Picture moving = start;
    // Ninety shifts, about 33 ms apart, give roughly three seconds of motion. The last shift is
    // 270, which wraps to 14. PumpUntil with a condition that never holds just pumps the main
    // queue for 33 ms.
    for (uint32_t step = 1; step <= 90; ++step) {
        moving = Scrolled(start, step * 3);
        feeder_.Show(moving);
        remote.PumpUntil([] { return false; }, 33ms);
    }
    EXPECT_TRUE(logs.WaitFor("[PLANE-VIDEO] t=(3,1)", test::kHangLimit))
        << "the video plane took the tile";
    // After the loop the feeder keeps repeating the last `moving`, so the screen is still from
    // here on.
    EXPECT_TRUE(remote.WaitForPicture(Shows(moving), test::kHangLimit)) << "exact again once still";
    EXPECT_TRUE(logs.WaitFor("[PLANE-EXACT] t=(3,1)", test::kHangLimit))
        << "the tile came back to exact";
}

// A host that cannot read its display tells the viewer why, and the viewer's activity
// says it once: the picture stays black, but no longer without a word.
TEST_F(RemoteSessionTest, AHostThatCannotReadItsDisplayTellsTheViewerWhy) {
    struct Case {
        const char* what;
        std::function<void()> breakTheDisplay;
        std::string said;
    };
    const Case cases[] = {
        {"a depth-16 X screen",
         [&] {
             // Each case breaks the display before its session starts, so that session's capture
             // meets the failure.
             screen_->FailNextStart(
                 "the X screen has depth 16 (16 bits a pixel), and only depth-24 and depth-32 "
                 "screens can be read",
                 common::ErrorCode::kInvalidArgument);
         },
         "[!] The screen of Front desk cannot be read, so no picture comes: its X screen has a "
         "colour depth that cannot be captured (only depth-24 and depth-32 screens can be)."},
        {"no X display", [&] { screen_->FailNextStart("cannot open the display"); },
         "[!] The screen of Front desk cannot be read, so no picture comes: Velmor Remote there "
         "reaches no X display it can read (a Wayland session, or DISPLAY naming another X "
         "server)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakTheDisplay();
        test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
        remote.Start(host_.accessCode.Current());
        ASSERT_TRUE(Admitted(remote));
        // The reason line is waited for while the session is still open, then the session is ended
        // from the viewer.
        EXPECT_TRUE(remote.PumpUntil([&] { return Has(c.said); }, test::kHangLimit));
        remote.EndFromViewer();
        ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
        // The reason must appear exactly once in the whole activity, across the session's
        // lifetime.
        EXPECT_EQ(std::count(activity_.lines.begin(), activity_.lines.end(), c.said), 1);
        EXPECT_EQ(remote.PresentCount(), 0u) << "no picture came";
    }
}

// The person at the host ends a session from its card, quits with sessions open, or
// ends the meeting its guest is in: the host's activity says it ended the session, not
// that the viewer left, though the viewer closes its end as soon as it is told. Each of
// the three, twenty times.
TEST_F(RemoteSessionTest, TheHostSaysTrulyThatItEndedTheSession) {
    const struct {
        const char* how;
        bool meeting;
        std::function<void()> end;
        const char* said;
    } endings[] = {
        {"End on the session card", false,
         [&] {
             // Every session the host lists is ended from its card.
             for (const HostedSession& session : host_.hosted.Snapshot())
                 host_.hosted.End(session.id);
         },
         "[Host] Ended the session with Front desk from here."},
        {"quitting", false,
         [&] {
             // The announcement comes before CloseAll, so the viewer is told the reason before its
             // connection goes.
             AnnounceSessionEnding(host_.connections, kSessionEndingHostQuitting, false);
             host_.connections.CloseAll();
         },
         "[Host] The session with Front desk ended: Velmor Remote is quitting."},
        {"End meeting", true, [&] { EndHostedMeeting(host_.calls.hostCall, host_.connections); },
         "[Host] Ended the session with Front desk from here."},
    };
    // Twenty rounds each, to catch orderings that only sometimes put the wrong line first.
    constexpr int kRounds = 20;
    for (const auto& ending : endings) {
        int saidTruly = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(ending.how) + ", round " + std::to_string(round));
            if (ending.meeting) {
                // The meeting must exist before the session starts so the session can join it; the
                // session is flagged as a meeting one below.
                host_.calls.hostCall.StartMeeting("Host", false, false);
            }
            test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
            remote.Session()->meeting = ending.meeting;
            remote.Start(host_.accessCode.Current());
            ASSERT_TRUE(Admitted(remote));
            // This waits until the host holds the session where the ending acts: in its meeting
            // sockets for a meeting, in its hosted list otherwise. An ending run earlier would
            // find nothing to end.
            ASSERT_TRUE(remote.PumpUntil(
                [&] {
                    return ending.meeting ? !host_.connections.MeetingSockets().empty()
                                          : !host_.hosted.Snapshot().empty();
                },
                test::kHangLimit));
            // Only lines written after this index, that is by this round's ending, are examined.
            const size_t before = activity_.lines.size();
            ending.end();
            ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
            std::vector<std::string> endingLines;
            for (size_t i = before; i < activity_.lines.size(); ++i) {
                if (activity_.lines[i].starts_with("[Host] "))
                    endingLines.push_back(activity_.lines[i]);
            }
            // Exactly one "[Host] " line is expected: the one that says the host ended the
            // session.
            EXPECT_EQ(endingLines, std::vector<std::string>{ending.said});
            // The count is kept apart from the EXPECT, so the recorded property shows how many of
            // the twenty rounds said it truly even when some failed.
            saidTruly += endingLines == std::vector<std::string>{ending.said} ? 1 : 0;
        }
        RecordProperty(std::string("said_truly, ") + ending.how,
                       std::to_string(saidTruly) + " of " + std::to_string(kRounds));
    }
}

TEST_F(RemoteSessionTest, HostGoingAwayEndsTheViewerSession) {
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    remote.Start(host_.accessCode.Current());
    ASSERT_TRUE(Admitted(remote));
    // Shutting down the host's end of the socket pair is what a host going away looks like to the
    // viewer.
    remote.EndFromHost();
    ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    EXPECT_TRUE(Has("[*] Remote Desktop session closed."));
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
    // The viewer clears the session's socket to -1 once the connection is over.
    EXPECT_EQ(remote.Session()->socket.load(), -1);
    EXPECT_FALSE(host_.engine.Running());
}

// A wrong code is refused with its reason. A locked-out peer's secret is not judged at
// all, and the card says so and how long to wait rather than that the host declined.
TEST_F(RemoteSessionTest, WrongCodeAndThenTheLockoutReachTheConnectCard) {
    // A manual clock stops the wrong code's penalty and the lockout from running out in real time.
    // The clock is never advanced here, so the second attempt falls inside both.
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    // Whatever the current code is, this picks a different one.
    const std::string wrong = host_.accessCode.Current() == "123456" ? "654321" : "123456";
    {
        test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
        remote.Start(wrong);
        ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    }
    EXPECT_EQ(reports_.phases.back(), Phase(6, "Wrong access code or password for that PC."));
    EXPECT_TRUE(Has("[!] Wrong access code or password for that PC."));

    // Within the 100 ms that the first failure costs, even the right code gets nowhere.
    {
        test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
        remote.Start(host_.accessCode.Current());
        ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    }
    EXPECT_EQ(reports_.phases.back(),
              Phase(6, "Too many wrong passwords were tried there - try again in about 10 s."));
    EXPECT_TRUE(
        Has("[!] That PC takes no password for now: too many wrong ones were tried "
            "there. Try again in about 10 s."));
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
    EXPECT_FALSE(host_.engine.Running());
}

// The host captures a real X server.
class X11RemoteSessionTest : public ::testing::Test {
  protected:
    // The test is skipped, not failed, where Xvfb is not available. The host then captures through
    // the real screen source.
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started() && x_.Connected(),
                           "Xvfb is not installed or did not start");
        host_.engine.UseScreenSource(platform::CreateScreenSource);
    }
    void TearDown() override { host_.engine.Shutdown(); }

    test::TempHome home_;
    // The server is declared before the client, so it is up when the client connects.
    test::XvfbServer xvfb_{kWidth, kHeight};
    test::X11TestClient x_;
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    HostService host_{calls_,
                      clipboard_,
                      activity_.journal,
                      {.blanker = std::make_shared<platform::MemoryDisplayBlanker>(monitors_)}};
    test::RecordingViewerObserver reports_;
    const std::shared_ptr<prompts::ScriptedPromptWindows> windows_ =
        std::make_shared<prompts::ScriptedPromptWindows>();
    ViewerService viewer_{reports_, calls_, clipboard_, activity_.journal,
                          std::make_shared<prompts::LocalPrompts>(windows_)};
};

// What the X server shows after filling `rect` with 0xRRGGBB, as BGRA.
void Fill(test::Picture& picture, const platform::PixelRect& rect, uint32_t rgb) {
    // The fill is stored as B, G, R, A: 0x204060 becomes bytes 0x60, 0x40, 0x20, 0xFF.
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left; x < rect.right; ++x) {
            uint8_t* pixel = picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            pixel[0] = static_cast<uint8_t>(rgb);
            pixel[1] = static_cast<uint8_t>(rgb >> 8);
            pixel[2] = static_cast<uint8_t>(rgb >> 16);
            pixel[3] = 0xFF;
        }
    }
}

TEST_F(X11RemoteSessionTest, CapturedScreenArrivesAndFollowsAChange) {
    // Stripes and blocks at offsets that do not line up with the 32-pixel tiles.
    test::Picture screen(kWidth, kHeight);
    // The same fill goes onto the X root window and into the expected picture, keeping them in
    // step.
    auto paint = [&](const platform::PixelRect& rect, uint32_t rgb) {
        x_.FillRoot(rect, rgb);
        Fill(screen, rect, rgb);
    };
    paint(platform::PixelRect::FromSize(kWidth, kHeight), 0x204060);
    // Block i is 17 wide and 29 tall at left i * 21 and top (i * 13) mod 100. For example, i = 11
    // gives x 231..248 and y 43..72. Its colour is 0x010203 times i * 19 + 7, so i = 0 gives
    // 0x070E15.
    for (int32_t i = 0; i < 12; ++i)
        paint({i * 21, (i * 13) % 100, i * 21 + 17, (i * 13) % 100 + 29},
              0x010203u * static_cast<uint32_t>(i * 19 + 7));
    test::LoopbackRemoteSession remote(host_, viewer_, *windows_);
    // There is no Admitted wait here: WaitForPicture pumps the main queue itself, and a matching
    // picture implies admission.
    remote.Start(host_.accessCode.Current());
    // A still X screen is captured once; tiles the host handed to the video plane for its
    // first picture are still refined from that picture until the viewer shows it exactly.
    EXPECT_TRUE(remote.WaitForPicture(Shows(screen), test::kHangLimit)) << "the X screen";

    // This block spans x 100..163 and y 50..91, touching tile columns 3 to 5 and rows 1 to 2
    // without lining up with them.
    paint({100, 50, 163, 91}, 0xF0E0D0);
    EXPECT_TRUE(remote.WaitForPicture(Shows(screen), test::kHangLimit))
        << "the change reaches the viewer";

    remote.EndFromViewer();
    ASSERT_TRUE(remote.WaitForBothEnds(test::kHangLimit));
    // With the only viewer gone, the engine stops, as in the memory-screen tests.
    EXPECT_FALSE(host_.engine.Running());
}

}  // namespace
}  // namespace velmor
