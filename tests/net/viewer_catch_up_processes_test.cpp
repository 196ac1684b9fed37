#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/busy_screen_host.h"
#include "tests/net/cpu_quota.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/probe_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "viewer/receive_backlog.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Probe;
using test::ReportedAt;

constexpr const char* kPassword = "catch-up-test-password";
constexpr int kWidth = 384;
constexpr int kHeight = 216;
// Chat lines sent while the guest is short of CPU, one every 10 s of the host's screen.
constexpr int kChatLines = 5;
// A guest that falls behind again and again waits up to kLongestBehindAfterMs before it
// skips to the present picture: only a hang or a guest that stopped showing new pictures
// takes longer than that and the hang limit.
constexpr auto kCatchesUpWithin =
    std::chrono::milliseconds(ReceiveBacklog::kLongestBehindAfterMs) + test::kHangLimit;

// The number in a "frame N at=" or "shown N at=" line.
uint32_t NumberIn(const std::string& line) {
    return static_cast<uint32_t>(std::stoul(line.substr(line.find(' ') + 1)));
}

bool IsShown(const std::string& line) {
    return line.starts_with("shown ");
}

int64_t Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// A real host (the host session service in a process of its own) presents a screen that
// changes wholly 30 times a second in a meeting, and a guest (the viewer's whole session,
// decoding and presenting, in a process of its own) joins it.
class ViewerCatchUpProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto port = test::StartBusyScreenHost(host_, kPassword, std::to_string(kWidth),
                                                    std::to_string(kHeight), test::kHangLimit);
        ASSERT_TRUE(port) << "the host never listened";
        ASSERT_TRUE(guest_.Start({test::InBuildTree(VELMOR_CATCH_UP_GUEST_PROBE), *port, kPassword,
                                  std::to_string(kWidth), std::to_string(kHeight)}));
        ASSERT_TRUE(guest_.WaitForLine(0, IsShown, test::kHangLimit))
            << "the guest never showed the screen";
    }

    // When each frame the host showed was replaced by the next.
    std::map<uint32_t, Clock::time_point> ReplacedAt() {
        std::map<uint32_t, Clock::time_point> replaced;
        for (const std::string& line : host_.Lines()) {
            if (line.starts_with("frame "))
                replaced.emplace(NumberIn(line) - 1, ReportedAt(line));
        }
        return replaced;
    }

    // The number of the frame the host's screen showed at `when`.
    uint32_t HostFrameAt(Clock::time_point when) {
        uint32_t number = 0;
        for (const std::string& line : host_.Lines()) {
            if (line.starts_with("frame ") && ReportedAt(line) <= when)
                number = NumberIn(line);
        }
        return number;
    }

    // The longest time within [from, to] that the guest showed a picture the host's
    // screen no longer showed.
    Clock::duration MostBehindBetween(Clock::time_point from, Clock::time_point to) {
        const auto replaced = ReplacedAt();
        auto behindUntil = [&](uint32_t number, Clock::time_point until) {
            const auto found = replaced.find(number);
            if (found == replaced.end() || found->second >= until)
                return Clock::duration::zero();
            return until - found->second;
        };
        Clock::duration most{};
        std::optional<uint32_t> showing;
        for (const std::string& line : guest_.Lines()) {
            if (!IsShown(line))
                continue;
            const auto at = ReportedAt(line);
            if (at > to)
                break;
            if (showing && at >= from)
                most = std::max(most, behindUntil(*showing, at));
            showing = NumberIn(line);
        }
        if (showing)
            most = std::max(most, behindUntil(*showing, to));
        return most;
    }

    test::TempHome home_;
    Probe host_;
    Probe guest_;
};

// The guest is stopped for 5 s while the screen keeps changing: once it runs again it
// comes to show the host's present picture (bench/viewer_catch_up_bench.cpp measures
// how soon).
TEST_F(ViewerCatchUpProcessesTest, AStoppedViewerShowsThePresentPictureOnceItResumes) {
    ASSERT_EQ(kill(guest_.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(5s);  // the stall itself, not a wait
    const size_t from = guest_.LineCount();
    const auto resumedAt = Clock::now();
    ASSERT_EQ(kill(guest_.Pid(), SIGCONT), 0);
    const uint32_t present = HostFrameAt(resumedAt);
    const auto caughtUp = guest_.WaitForLine(
        from, [&](const std::string& line) { return IsShown(line) && NumberIn(line) >= present; },
        test::kHangLimit);
    ASSERT_TRUE(caughtUp) << "the guest never showed frame " << present << " or a later one";
    RecordProperty("present_picture_after_resume_ms",
                   std::to_string(Ms(ReportedAt(*caughtUp) - resumedAt)));
}

// Holds a process to a tenth of one core, with a cgroup of the cpu controller (v2, else
// v1) where one can be made, else by pinning it to one core beside nine busy threads.
class CpuShare {
  public:
    explicit CpuShare(pid_t pid) : quota_(pid, 10'000) {
        if (!quota_.Held())
            PinBesideBusyLoops(pid);
    }
    // The process goes back to the whole machine.
    ~CpuShare() {
        busy_ = false;
        for (auto& loop : loops_)
            loop.join();
    }
    bool Held() const { return quota_.Held() || !loops_.empty(); }

  private:
    void PinBesideBusyLoops(pid_t pid) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            if (sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(one), &one) !=
                0)
                return;
        }
        for (int i = 0; i < 9; ++i) {
            loops_.emplace_back([this, one] {
                sched_setaffinity(0, sizeof(one), &one);
                while (busy_.load()) {
                }
            });
        }
    }

    test::CpuQuota quota_;
    std::atomic<bool> busy_{true};
    std::vector<std::thread> loops_;
};

// The guest gets a tenth of one core, far too little to decode every picture, while the
// host sends it chat lines 10 s of the host's screen apart: after each line the guest
// still comes to show a picture at least as new as the host's screen when the line went,
// and every line reaches it, in the order sent. How far behind it falls and how late chat
// comes are speeds: the test records them in its report, and the meeting catch-up
// benchmark measures them.
TEST_F(ViewerCatchUpProcessesTest, AViewerShortOfCpuKeepsShowingNewPicturesAndGetsEveryChatLine) {
    CpuShare share(guest_.Pid());
    VELMOR_SKIP_UNLESS(share.Held(), "the guest could be neither limited nor pinned");
    const auto from = Clock::now();
    for (int line = 1; line <= kChatLines; ++line) {
        const std::string text = "line-" + std::to_string(line);
        // Both counted before the line goes: the guest may report it before this thread
        // runs again.
        const size_t sentFrom = host_.LineCount();
        const size_t receivedFrom = guest_.LineCount();
        host_.Say("chat " + text);
        const auto sent = host_.WaitForPrefix(sentFrom, "chat " + text + " ", test::kHangLimit);
        ASSERT_TRUE(sent) << "the host never sent " << text;
        const auto received = guest_.WaitForLine(
            receivedFrom, [](const std::string& l) { return l.starts_with("chat "); },
            test::kHangLimit);
        ASSERT_TRUE(received) << text << " never reached the guest";
        EXPECT_TRUE(received->starts_with("chat " + text + " "))
            << "instead of " << text << ": " << *received;
        RecordProperty("chat_" + text + "_ms",
                       std::to_string(Ms(ReportedAt(*received) - ReportedAt(*sent))));
        const uint32_t present = HostFrameAt(ReportedAt(*sent));
        ASSERT_TRUE(guest_.WaitForLine(
            0, [&](const std::string& l) { return IsShown(l) && NumberIn(l) >= present; },
            kCatchesUpWithin))
            << "the guest stopped showing the host's new pictures: frame " << present
            << ", on the host's screen when " << text << " went, never came";
        // The next line goes 10 s after this one: the host's frames tell the time.
        ASSERT_TRUE(host_.WaitForLine(
            0,
            [&](const std::string& frame) {
                return frame.starts_with("frame ") && ReportedAt(frame) > ReportedAt(*sent) + 10s;
            },
            test::kHangLimit));
    }
    RecordProperty("most_behind_ms", std::to_string(Ms(MostBehindBetween(from, Clock::now()))));
}

}  // namespace
}  // namespace velmor
