#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "tests/net/busy_screen_host.h"
#include "tests/net/cpu_quota.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::Probe;
using test::ReportedAt;

constexpr const char* kCatchUpPassword = "meeting-catch-up-password";
constexpr const char* kFullWidth = "1920";
constexpr const char* kFullHeight = "1080";
// Long enough for four sanitized guests on two busy cores; only a hang reaches it.
constexpr auto kCatchUpHang = 240s;
// How long a held guest is given to fall behind before the test goes on without it.
constexpr auto kMayFallBehindWithin = 30s;

bool IsLineOf(const std::string& line, const char* prefix) {
    return line.starts_with(prefix);
}

// Where `line`, which a probe reported, stands among its lines.
size_t LineIndexOf(Probe& probe, const std::string& line) {
    const auto lines = probe.Lines();
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// A real host (the host session service in a process of its own) presents a full-size
// screen that changes wholly 30 times a second, with its sound, to four guests (the
// viewer's whole session each, in processes of their own); one guest is held to a tenth
// of one core, far too little to decode every picture.
TEST(MeetingCatchUpProcessesTest,
     AGuestShortOfCpuCatchesUpWhileTheHostPresentsAndGetsChatAndSoundAfterTheSkip) {
    test::TempHome home;
    test::PulseAudioServer audio;
    VELMOR_SKIP_UNLESS(audio.Started(), "no PulseAudio daemon could start here");
    test::TonePlayer tone("vsink", 2, 1000);
    VELMOR_SKIP_UNLESS(tone.Playing(), "the audio server took no tone to capture");

    Probe host;
    const auto port =
        test::StartBusyScreenHost(host, kCatchUpPassword, kFullWidth, kFullHeight, kCatchUpHang);
    ASSERT_TRUE(port) << "the host never listened";
    std::array<Probe, 4> guests;
    // One after another: the host takes four sign-ins from one address at once for an
    // attack.
    for (Probe& guest : guests) {
        ASSERT_TRUE(guest.Start({test::InBuildTree(VELMOR_CATCH_UP_GUEST_PROBE), *port,
                                 kCatchUpPassword, kFullWidth, kFullHeight}));
        ASSERT_TRUE(guest.WaitForPrefix(0, "shown ", kCatchUpHang))
            << "a guest never showed the screen";
    }

    Probe& starved = guests.front();
    test::CpuQuota quota(starved.Pid(), 10'000);
    VELMOR_SKIP_UNLESS(quota.Held(), "no cpu cgroup could hold the guest (needs root)");
    const auto heldAt = std::chrono::steady_clock::now();
    // It may have fallen behind already, while the others joined. Whether it falls behind
    // at all is the machine's speed (a host slowed by other work may never outpace the held
    // guest), so only a guest that did must catch up again.
    const auto behind = starved.WaitForPrefix(0, "behind ", kMayFallBehindWithin);
    // From this line on the guest keeps up: its catching up, or its latest line when it
    // never fell behind.
    std::optional<std::string> caughtUp = starved.Lines().back();
    if (behind) {
        caughtUp = starved.WaitForLine(
            LineIndexOf(starved, *behind),
            [&](const std::string& line) {
                return IsLineOf(line, "caught-up ") && ReportedAt(line) > heldAt;
            },
            kCatchUpHang);
    }
    ASSERT_TRUE(caughtUp) << "the guest held to a tenth of a core never caught up while the "
                             "host presented";
    // The host presented on: it showed a new picture after the guest caught up.
    EXPECT_TRUE(host.WaitForLine(
        0,
        [&](const std::string& line) {
            return IsLineOf(line, "frame ") && ReportedAt(line) > ReportedAt(*caughtUp);
        },
        kCatchUpHang));
    const auto sound =
        starved.WaitForPrefix(LineIndexOf(starved, *caughtUp), "sound ", kCatchUpHang);
    EXPECT_TRUE(sound) << "the host's sound never played again after the guest caught up";

    const size_t chatFrom = host.LineCount();
    host.Say("chat while-presenting");
    const auto chatSent = host.WaitForPrefix(chatFrom, "chat while-presenting ", kCatchUpHang);
    ASSERT_TRUE(chatSent) << "the host never sent the chat line";
    for (size_t i = 0; i < guests.size(); ++i) {
        SCOPED_TRACE("guest " + std::to_string(i) + " (0 is the starved one)");
        EXPECT_TRUE(guests[i].WaitForPrefix(0, "chat while-presenting ", kCatchUpHang))
            << "the chat line never reached the guest";
        // However often it fell behind, it is caught up again at some time after the line
        // was sent, the host presenting all along.
        bool behindNow = false;
        EXPECT_TRUE(guests[i].WaitForLine(
            0,
            [&](const std::string& line) {
                if (IsLineOf(line, "behind ") || IsLineOf(line, "caught-up "))
                    behindNow = IsLineOf(line, "behind ");
                return !behindNow && ReportedAt(line) > ReportedAt(*chatSent);
            },
            kCatchUpHang))
            << "the guest stayed behind the presenting host";
    }
}

}  // namespace
}  // namespace velmor
