#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "tests/net/network_namespaces.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/rendezvous_test_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Probe;
using test::ReportedAt;

constexpr const char* kPassword = "meeting-test-password";
// The guests' limit for a host that sends nothing.
constexpr auto kSilenceLimit = 15s;
// How long the host's desktop must stay away from a guest, longer than that limit.
constexpr auto kWithheldFor = 20s;

bool IsDesktop(const std::string& line) {
    return line.starts_with("desktop ");
}
bool IsDesktopFrame(const std::string& line) {
    return line.starts_with("desktop tile ") || line.starts_with("desktop video ");
}
bool IsEnded(const std::string& line) {
    return line.starts_with("ended ");
}
bool IsSound(const std::string& line) {
    return line.starts_with("audio ");
}
bool IsPointer(const std::string& line) {
    return line.starts_with("cursor ");
}
// What a guest must not hear while the host's desktop is withheld: any of it, the host's
// sound or pointer, a keep-alive, or the end of the session.
bool IsWithheldOrEnded(const std::string& line) {
    return IsDesktop(line) || IsSound(line) || IsPointer(line) || line.starts_with("keep ") ||
           IsEnded(line);
}

// A real host (the host session service in a process of its own, with a screen, a
// pointer and a tone playing on its machine's sound server) runs a meeting and two guests
// (the viewer's own opening and receive loop, each in a process of its own, playing
// into a sound server of theirs) join it. Nothing of the host's desktop, sound or
// pointer, not even a keep-alive, reaches them while nobody presents, nor while one of
// them presents, for longer than their silence limit, and the meeting stays open; once
// the host presents, each guest's first desktop frame is a key frame and its sound and
// pointer come back; a host that is killed once it stopped presenting again is noticed
// by both as their connections close, not by their silence limit.
TEST(MeetingPauseProcessesTest, GuestsGetTheDesktopOnlyWhileTheHostPresents) {
    test::TempHome home;
    test::XvfbServer pointerScreen(320, 192);
    test::PulseAudioServer hostSound;
    test::PulseAudioServer guestSound(false);
    VELMOR_SKIP_UNLESS(pointerScreen.Started() && hostSound.Started() && guestSound.Started(),
                       "needs Xvfb and PulseAudio");
    const test::TonePlayer music("vsink", 2, 1000);
    ASSERT_TRUE(music.Playing());
    Probe host;
    ASSERT_TRUE(host.Start({test::InBuildTree(VELMOR_MEETING_HOST_PROBE), kPassword}));
    const auto listening = host.WaitForPrefix(0, "port ", test::kHangLimit);
    ASSERT_TRUE(listening) << "the host never listened";
    const std::string port = listening->substr(5);

    Probe guests[2];
    // The host judges one newcomer at a time: each guest comes once the one before it is in.
    for (Probe& guest : guests) {
        ASSERT_TRUE(guest.Start({"env", "PULSE_SERVER=" + guestSound.Server(),
                                 test::InBuildTree(VELMOR_MEETING_GUEST_PROBE), port, kPassword}));
        ASSERT_TRUE(guest.WaitForPrefix(0, "open", test::kHangLimit)) << "a guest was not admitted";
    }
    // Nobody presents.
    EXPECT_FALSE(guests[0].WaitForLine(0, IsWithheldOrEnded, kWithheldFor))
        << "while nobody presents: " << *guests[0].WaitForLine(0, IsWithheldOrEnded, 0ms);
    EXPECT_FALSE(guests[1].WaitForLine(0, IsWithheldOrEnded, 0ms))
        << "while nobody presents: " << *guests[1].WaitForLine(0, IsWithheldOrEnded, 0ms);

    // A guest presents.
    const size_t claimedAt = guests[1].LineCount();
    guests[1].Say("claim");
    ASSERT_TRUE(guests[1].WaitForPrefix(claimedAt, "presenting", test::kHangLimit));
    const size_t fromA = guests[0].LineCount();
    const size_t fromB = guests[1].LineCount();
    EXPECT_FALSE(guests[0].WaitForLine(fromA, IsWithheldOrEnded, kWithheldFor))
        << "while a guest presents: " << *guests[0].WaitForLine(fromA, IsWithheldOrEnded, 0ms);
    EXPECT_FALSE(guests[1].WaitForLine(fromB, IsWithheldOrEnded, 0ms))
        << "while it presents: " << *guests[1].WaitForLine(fromB, IsWithheldOrEnded, 0ms);

    // The host presents.
    const size_t beforeA = guests[0].LineCount();
    const size_t beforeB = guests[1].LineCount();
    const auto presentedAt = Clock::now();
    host.Say("present");
    for (auto [guest, from] : {std::pair{&guests[0], beforeA}, std::pair{&guests[1], beforeB}}) {
        const auto first = guest->WaitForLine(from, IsDesktopFrame, test::kHangLimit);
        ASSERT_TRUE(first) << "the host's desktop never came";
        EXPECT_NE(first->find(" key=1 "), std::string::npos) << *first;
        RecordProperty("desktop_after_present_ms",
                       std::to_string((ReportedAt(*first) - presentedAt) / 1ms));
        using Kind = std::pair<bool (*)(const std::string&), const char*>;
        for (const auto& [comes, what] : {Kind{IsSound, "sound"}, Kind{IsPointer, "pointer"}}) {
            const auto resumed = guest->WaitForLine(from, comes, test::kHangLimit);
            ASSERT_TRUE(resumed) << "the host's " << what << " never came";
            RecordProperty(std::string(what) + "_after_present_ms",
                           std::to_string((ReportedAt(*resumed) - presentedAt) / 1ms));
        }
    }

    // The host stops presenting and is killed.
    const size_t stoppedAt = host.LineCount();
    host.Say("stop");
    ASSERT_TRUE(host.WaitForPrefix(stoppedAt, "done stop", test::kHangLimit));
    ASSERT_EQ(kill(host.Pid(), SIGKILL), 0);
    for (Probe& guest : guests) {
        const auto ended = guest.WaitForLine(0, IsEnded, test::kHangLimit);
        ASSERT_TRUE(ended) << "a guest never noticed the host was gone";
        EXPECT_NE(ended->find("silent=0"), std::string::npos)
            << "noticed by the silence limit, not the closed connection: " << *ended;
        guest.Say("leave");
    }
}

// A guest that reaches the host through the relay (the relay and the guest on one
// machine, the host on another) cannot have the kernel probe the host: its socket ends at
// the relay, which stays. While nobody presents it still keeps the meeting open past its
// silence limit, and once every packet to or from the host's machine is dropped, the
// relay still there, it notices within that limit that the host is gone.
TEST(MeetingPauseProcessesTest, ARelayedGuestNoticesAVanishedHostWithinItsSilenceLimit) {
    test::TwoMachines machines;
    VELMOR_SKIP_UNLESS(machines.Possible(), "network namespaces need root and iproute2");
    ASSERT_TRUE(machines.Joined()) << "could not set up the namespaces";
    test::TempHome home;
    // The host waits at the relay for its guest while the guest starts.
    test::RendezvousTestServer relay;
    bool relaying = false;
    machines.viewer.Run([&] { relaying = relay.Start(); });
    ASSERT_TRUE(relaying);
    const std::string relayPort = std::to_string(relay.BoundPorts().relay);
    const std::string session = "relayed-meeting";

    Probe host;
    ASSERT_TRUE(host.Start({"ip", "netns", "exec", machines.host.Name(),
                            test::InBuildTree(VELMOR_MEETING_HOST_PROBE), kPassword,
                            test::TwoMachines::kViewerAddress, relayPort, session}));
    ASSERT_TRUE(host.WaitForPrefix(0, "joined", test::kHangLimit))
        << "the host never joined the relay";
    Probe guest;
    ASSERT_TRUE(guest.Start({"ip", "netns", "exec", machines.viewer.Name(),
                             test::InBuildTree(VELMOR_MEETING_GUEST_PROBE), relayPort, kPassword,
                             session}));
    ASSERT_TRUE(guest.WaitForPrefix(0, "open", test::kHangLimit)) << "the guest was not admitted";
    EXPECT_FALSE(guest.WaitForLine(0, IsWithheldOrEnded, kWithheldFor))
        << "while nobody presents: " << *guest.WaitForLine(0, IsWithheldOrEnded, 0ms);

    ASSERT_TRUE(test::Vanish(machines.host)) << "nft could not drop the host's traffic";
    const auto vanishedAt = Clock::now();
    const auto ended = guest.WaitForLine(0, IsEnded, test::kHangLimit);
    ASSERT_TRUE(ended) << "the guest never noticed the host was gone";
    EXPECT_NE(ended->find("silent=1"), std::string::npos) << *ended;
    // The guest's watch wakes just past the limit from the last it heard, which came
    // before the host vanished; twice the limit is more than a busy machine delays it.
    const auto noticedAfter = ReportedAt(*ended) - vanishedAt;
    RecordProperty("noticed_after_ms", std::to_string(noticedAfter / 1ms));
    EXPECT_LT(noticedAfter, 2 * kSilenceLimit) << *ended;
    guest.Say("leave");
}

}  // namespace
}  // namespace velmor
