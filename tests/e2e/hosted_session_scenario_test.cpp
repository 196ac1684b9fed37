// What the person at the host sees of a session on their machine, judged from its
// screen: who controls it and since when, a way to end it that the viewer is told of,
// and a status that says whether others can reach the machine at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioHostedSessionTest = ScenarioTestBase;

// The times a window may give for when B admitted A, as the recogniser reads them among
// digits: hours and minutes with the colon dropped or taken for a digit ("19145" for
// 19:45). The minute B's log gives its admission, and those beside it, since the window
// takes its time a moment apart from the log line and the two may fall either side of a
// minute's turn.
std::vector<std::regex> AdmissionTimes(const std::string& logB) {
    std::smatch at;
    if (!std::regex_search(
            logB, at,
            std::regex(R"((\d\d):(\d\d):\d\d[.\d]* [^\n]*Accepted incoming connection)"))) {
        return {};
    }
    const int minute = std::stoi(at[1].str()) * 60 + std::stoi(at[2].str());
    const auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    std::vector<std::regex> times;
    for (const int near : {minute - 1, minute, minute + 1}) {
        const int wrapped = (near + 24 * 60) % (24 * 60);
        times.emplace_back(twoDigits(wrapped / 60) + R"(\d?)" + twoDigits(wrapped % 60));
    }
    return times;
}

constexpr const char* kHostedUnattendedPassword = "lantern-field-47";
constexpr const char* kViewerName = "Ada Lovelace";

// Polls what the recogniser reads in `area` until it holds `part` (bounded by `limit`);
// what it read last.
std::string WaitToRead(const ScenarioMachine& machine, const ScreenRect& area,
                       const std::string& part, std::chrono::seconds limit) {
    return PollUntil([&] { return machine.ReadText(area); },
                     [&](const std::string& text) { return Contains(text, part); }, limit);
}

// A gives itself a name on its dashboard, dials B and controls it. B's window names A,
// where it connects from and since when, and says the machine is controlled remotely.
// The person at B ends the session with the End button beside A's name: A's tab says B
// ended it, and B is ready again. A dials again, and B's Disconnect ends that session
// too instead of saying that nothing is connected.
TEST_F(ScenarioHostedSessionTest, TheHostShowsWhoControlsItAndEndsTheSession) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{machineA, a}, {machineB, b}}));

    // A's name field shows its placeholder until a name is typed.
    ASSERT_TRUE(ClickWord(machineA, "Your", ContentOf(machineA, a.window)));
    ASSERT_TRUE(machineA.Type(kViewerName));
    ASSERT_TRUE(machineA.PressKey("Tab"));
    ASSERT_TRUE(Contains(machineA.WaitForLog("[UI] Display name updated.", kHangLimit),
                         "[UI] Display name updated."));
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(machineB, b, kHostedUnattendedPassword));
    // B's user takes note of the password's message, which holds the window until then.
    ASSERT_TRUE(ClickWord(machineB, "OK", WholeScreenOf(machineB)));
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(machineA, a));
    ASSERT_NO_FATAL_FAILURE(DialWithPassword(machineA, a, b.deviceId, kHostedUnattendedPassword));
    ASSERT_TRUE(Contains(machineA.WaitForLog("Opening the session tab", kHangLimit),
                         "Opening the session tab"))
        << "B never accepted A";

    // Where B sees A connect from: its log names the peer's address.
    std::smatch peer;
    const std::string logB = machineB.WaitForLog("peer path classified as", kHangLimit);
    ASSERT_TRUE(std::regex_search(logB, peer, std::regex(R"(classified as \w+ \(peer ([\d.]+)\))")))
        << logB;
    const std::string address = peer[1].str();

    const ScreenRect columnB = MenuColumnOf(machineB, b.window);
    const std::string shown = WaitToRead(machineB, columnB, "Controlled remotely", kHangLimit);
    machineB.SaveScreenshot("hosted-1-controlled");
    EXPECT_TRUE(Contains(shown, "Controlled remotely")) << shown;
    EXPECT_TRUE(Contains(shown, "REMOTE CONTROL BY")) << shown;
    EXPECT_TRUE(Contains(shown, kViewerName)) << shown;
    EXPECT_FALSE(Contains(shown, "Ready to accept")) << shown;
    std::string addressDigits;
    for (const char c : address) {
        if (c != '.') {
            addressDigits += c;
        }
    }
    const std::string digits = machineB.ReadDigits(columnB);
    EXPECT_TRUE(Contains(digits, addressDigits)) << "read " << digits << " for " << address;
    // Since when, by the clock: the recogniser reads the small word "since" unreliably
    // ("sinee"), and the minute is what the person needs of it.
    const std::vector<std::regex> times =
        AdmissionTimes(machineB.WaitForLog("Accepted incoming connection", kHangLimit));
    ASSERT_FALSE(times.empty()) << "B's log does not say when it admitted A";
    EXPECT_TRUE(
        std::any_of(times.begin(), times.end(),
                    [&](const std::regex& time) { return std::regex_search(digits, time); }))
        << "read " << digits << ", not the minute B admitted A";

    // The End button beside A's name, in the card above B's identity block.
    const auto end = machineB.FindWord("End", columnB);
    ASSERT_TRUE(end.has_value()) << "no End button in B's menu column:\n" << shown;
    ASSERT_TRUE(machineB.Click(end->x, end->y));
    EXPECT_TRUE(Contains(machineB.WaitForLog("The user here ended the session", kHangLimit),
                         "The user here ended the session of Ada Lovelace"));
    EXPECT_TRUE(Contains(machineA.WaitForLog("on purpose (reason 1)", kHangLimit),
                         "on purpose (reason 1)"));
    const ScreenRect windowA = machineA.WindowRect(a.window);
    const std::string tab =
        WaitToRead(machineA, {windowA.x, windowA.y + 46, windowA.width, windowA.height - 46},
                   "ended the session", kHangLimit);
    machineA.SaveScreenshot("hosted-2-ended-on-a");
    EXPECT_TRUE(Contains(tab, "ended the session")) << tab;

    const std::string after = WaitToRead(machineB, columnB, "Ready to accept", kHangLimit);
    machineB.SaveScreenshot("hosted-3-ready-again");
    EXPECT_TRUE(Contains(after, "Ready to accept")) << after;
    EXPECT_FALSE(Contains(after, "REMOTE CONTROL BY")) << after;

    // A closes the ended tab (the strip's first) from the keyboard and dials again: the
    // dial field still holds B's ID, under its caption. This time the person at B ends
    // the session with the dashboard's Disconnect.
    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineA, a));
    ASSERT_NO_FATAL_FAILURE(DialAgainWithPassword(machineA, a, kHostedUnattendedPassword));
    ASSERT_EQ(CountOf(machineA.WaitForLog("Opening the session tab", kHangLimit, 2),
                      "Opening the session tab"),
              2u);
    ASSERT_TRUE(ClickWord(machineB, "Dashboard", columnB));
    EXPECT_TRUE(Contains(WaitToRead(machineB, columnB, "Controlled remotely", kHangLimit),
                         "Controlled remotely"));
    const ScreenRect contentB = ContentOf(machineB, b.window);
    ASSERT_TRUE(ClickWord(machineB, "Disconnect", contentB));
    const std::string status = WaitToRead(machineB, contentB, "ended", kHangLimit);
    machineB.SaveScreenshot("hosted-4-disconnected");
    EXPECT_TRUE(Contains(status, "Remote session on this machine ended.")) << status;
    EXPECT_FALSE(Contains(status, "Nothing is connected")) << status;
    EXPECT_EQ(CountOf(machineA.WaitForLog("on purpose (reason 1)", kHangLimit, 2),
                      "on purpose (reason 1)"),
              2u);

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kHostedUnattendedPassword);
    }
}

// B has no rendezvous server set but listens on the local network: its status says so
// rather than "Offline".
TEST_F(ScenarioHostedSessionTest, ALanHostWithoutAServerSaysItIsReadyOnTheLocalNetwork) {
    ScenarioMachine& machineB = scenario_->b;
    ASSERT_TRUE(machineB.SetDefault("rendezvous_server", ""));
    ASSERT_TRUE(machineB.Launch());
    machineB.WaitForLog("[UI] Dashboard up", kHangLimit);
    const std::string window = machineB.WaitForWindow(kHangLimit);
    ASSERT_FALSE(window.empty());
    const std::string status =
        WaitToRead(machineB, MenuColumnOf(machineB, window), "Ready on local network", kHangLimit);
    machineB.SaveScreenshot("lan-only-status");
    EXPECT_TRUE(Contains(status, "Ready on local network")) << status;
    EXPECT_FALSE(Contains(status, "Offline")) << status;
    EXPECT_EQ(machineB.Terminate(kHangLimit), 0);
}

}  // namespace
}  // namespace velmor::test
