// How a session and a dial end, as the person at each window reads it: a link that dies
// under a session, a question about elevation that waits for the person at B while the
// session goes on, and dials that find nothing. Each ending names its cause on the
// screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioEndingsTest = ScenarioTestBase;

constexpr const char* kEndingsUnattendedPassword = "quiet-harbour-62";
// The title of the window in which B asks its user a question.
constexpr const char* kQuestionTitle = "Velmor";

// Whether `digits`, as the recogniser read them, show the nine-digit `id`: the tab's
// small print loses a digit or two to look-alikes, or gains one ("093" read as "0923"),
// so a run within two edits of the ID counts (edit distance to the closest substring).
bool ShowsId(const std::string& digits, const std::string& id) {
    // row[j]: the fewest edits that turn id's first i digits into a run of `digits`
    // ending at its j-th; any run may start anywhere, so row 0 is all zeros.
    std::vector<size_t> row(digits.size() + 1, 0);
    for (size_t i = 1; i <= id.size(); ++i) {
        std::vector<size_t> next(digits.size() + 1, i);
        for (size_t j = 1; j <= digits.size(); ++j) {
            next[j] = std::min(
                {row[j] + 1, next[j - 1] + 1, row[j - 1] + (id[i - 1] == digits[j - 1] ? 0 : 1)});
        }
        row = std::move(next);
    }
    return *std::min_element(row.begin(), row.end()) <= 2;
}

// The window's area below its tab strip.
ScreenRect BelowTabStrip(const ScenarioMachine& machine, const std::string& window) {
    const ScreenRect r = machine.WindowRect(window);
    return {r.x, r.y + 46, r.width, r.height - 46};
}

// Polls what the recogniser reads in `area` until it holds every one of `parts`
// (bounded by `limit`); what it read last, its lines joined and its blanks single, since
// a wrapped text may break anywhere.
std::string WaitForAll(const ScenarioMachine& machine, const ScreenRect& area,
                       const std::vector<std::string>& parts, std::chrono::seconds limit) {
    const auto read = [&] {
        std::string text;
        for (const char c : machine.ReadText(area)) {
            const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
            if (!blank) {
                text += c;
            } else if (!text.empty() && text.back() != ' ') {
                text += ' ';
            }
        }
        return text;
    };
    return PollUntil(
        read,
        [&](const std::string& text) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& p) { return Contains(text, p); });
        },
        limit);
}

// Opens the session menu of the shown tab and clicks `item` in its `submenu`. The
// "Session" button's small label is beyond the recogniser; it sits on the tab strip's
// row, 216 pixels from the window's right edge, left of the theme button ("Light").
void RunSessionCommand(ScenarioMachine& machine, const StartedMachine& started,
                       const std::string& submenu, const std::string& item) {
    const ScreenRect window = machine.WindowRect(started.window);
    const auto theme = WaitForWord(machine, "Light", {window.x, window.y, window.width, 80});
    ASSERT_TRUE(theme.has_value()) << machine.Name() << " shows no tab strip";
    ASSERT_TRUE(machine.Click(window.x + window.width - 216, theme->y));
    ASSERT_TRUE(ClickWord(machine, submenu, WholeScreenOf(machine)))
        << "no " << submenu << " in the session menu";
    ASSERT_TRUE(ClickWord(machine, item, WholeScreenOf(machine)))
        << "no " << item << " in the " << submenu << " menu";
}

// B's link dies under the session: neither end hears from the other. A's tab says the
// connection was lost once the liveness limit has passed, with its last picture behind
// the card and its dot grey, and still names B by its ID; closing the tab brings back
// the dashboard, whose status line says the same, and History says the session was lost.
TEST_F(ScenarioEndingsTest, ALostConnectionIsToldInItsTabAndOnTheDashboard) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kEndingsUnattendedPassword));
    machineA.SaveScreenshot("lost-1-connected");

    ASSERT_TRUE(machineB.CutNetwork(true));
    const auto cutAt = std::chrono::steady_clock::now();
    // The recogniser reads the card's small print unreliably ("los" for "lost").
    const std::string tab =
        WaitForAll(machineA, BelowTabStrip(machineA, a.window), {"Connection to"}, kHangLimit);
    const auto toldAfter = std::chrono::steady_clock::now() - cutAt;
    machineA.SaveScreenshot("lost-2-tab");
    EXPECT_TRUE(Contains(tab, "Connection to")) << tab;
    EXPECT_GE(toldAfter, 14s) << "told before the liveness limit";
    const ScreenRect window = machineA.WindowRect(a.window);
    // The menu bar and the whole tab strip, left of the session menu and theme buttons,
    // above the card.
    const ScreenRect strip{window.x, window.y, window.width - 300, 80};
    const std::string stripDigits = PollUntil(
        [&] { return machineA.ReadDigits(strip); },
        [&](const std::string& digits) { return ShowsId(digits, b.deviceId); }, kHangLimit);
    EXPECT_TRUE(ShowsId(stripDigits, b.deviceId)) << "the ended tab lost B's ID: " << stripDigits;
    EXPECT_TRUE(Contains(machineA.Log(), "No traffic from host"));
    // B keeps its own rule.
    EXPECT_TRUE(Contains(machineB.WaitForLog("no traffic from viewer", kHangLimit),
                         "no traffic from viewer"));

    // The tab is the strip's first; the keyboard closes it as a person would.
    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineA, a));
    const std::string dashboard =
        WaitForAll(machineA, ContentOf(machineA, a.window), {"Connection to", "lost"}, kHangLimit);
    machineA.SaveScreenshot("lost-3-dashboard");
    EXPECT_TRUE(Contains(dashboard, "Connection to") && Contains(dashboard, "lost")) << dashboard;
    EXPECT_FALSE(Contains(dashboard, "streaming active")) << dashboard;
    // History's row says how it ended ("connection lost"), beside the way it went.
    ASSERT_TRUE(ClickWord(machineA, "History", MenuColumnOf(machineA, a.window)));
    const std::string history =
        WaitForAll(machineA, ContentOf(machineA, a.window), {"connection"}, kHangLimit);
    machineA.SaveScreenshot("lost-4-history");
    EXPECT_TRUE(Contains(history, "connection")) << history;

    ASSERT_TRUE(machineB.CutNetwork(false));
    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kEndingsUnattendedPassword);
    }
}

// A asks for elevated rights. While B's question waits, past the liveness limit, the
// session lives; every word of the question shows; the person at B denies, and A is
// told. The question answers itself after 60 s, which on a loaded two-core machine is
// shorter than reading B's screen through A's tab several times over: that A's input
// flows meanwhile is tested through the engine (UpstreamDispatcherTest), and that A's
// presses on the question are dropped through the injector (RemoteInputInjectionTest)
// and the question's window (PromptDialogsTest).
TEST_F(ScenarioEndingsTest, AnElevationQuestionWaitsWhileTheSessionGoesOn) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kEndingsUnattendedPassword));

    ASSERT_NO_FATAL_FAILURE(RunSessionCommand(machineA, a, "Actions", "Elevation"));
    ASSERT_FALSE(machineB.WaitForLog("Viewer requested elevation", kHangLimit).empty());
    const auto askedAt = std::chrono::steady_clock::now();
    const std::string questionWindow = machineB.WaitForWindowTitled(kQuestionTitle, kHangLimit);
    ASSERT_FALSE(questionWindow.empty()) << "B was never asked";
    const ScreenRect questionArea = machineB.WindowRect(questionWindow);
    const std::string question =
        WaitForAll(machineB, questionArea, {"ADMINISTRATOR rights.", "keeps the session as it is"},
                   kHangLimit);
    machineB.SaveScreenshot("elevation-1-question");
    EXPECT_TRUE(Contains(question, "ADMINISTRATOR rights.")) << question;
    EXPECT_TRUE(Contains(question, "keeps the session as it is")) << question;
    EXPECT_FALSE(Contains(question, "DirectLanHost")) << "B names its viewer by its address";

    // Past the liveness limit since the request, the session still runs.
    const auto waited = std::chrono::steady_clock::now() - askedAt;
    const std::string logB = machineB.WaitForLog(
        "no traffic from viewer", std::chrono::duration_cast<std::chrono::seconds>(
                                      std::max<std::chrono::nanoseconds>(20s - waited, 1s)));
    EXPECT_FALSE(Contains(logB, "no traffic from viewer")) << "B closed the session";
    EXPECT_FALSE(Contains(machineA.Log(), "Connection closed by host"));
    EXPECT_FALSE(Contains(logB, "elevation declined")) << "the question went without an answer";
    machineB.SaveScreenshot("elevation-2-still-asking");

    // The recogniser does not read the buttons' labels; Deny is the button left of
    // Allow, both 110 x 34 with 10 between, 24 from the window's right and bottom edges.
    ASSERT_TRUE(machineB.Click(questionArea.x + questionArea.width - 24 - 110 - 10 - 55,
                               questionArea.y + questionArea.height - 24 - 17));
    EXPECT_TRUE(Contains(machineA.WaitForLog("declined the elevation request", kHangLimit),
                         "declined the elevation request"));
    machineA.SaveScreenshot("elevation-3-declined");

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kEndingsUnattendedPassword);
    }
}

// A dials an ID nobody has: with the scenario's rendezvous server the card says the
// server has no such device online; on B, which has no rendezvous server set, it says
// so and where to set one. Neither shows a server's bare code.
TEST_F(ScenarioEndingsTest, ADialThatFindsNobodySaysWhy) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a;
    ASSERT_NO_FATAL_FAILURE(scenario.Start(machineA, a));
    ASSERT_NO_FATAL_FAILURE(Dial(machineA, a, "987654321"));
    const std::string withServer =
        WaitForAll(machineA, ContentOf(machineA, a.window),
                   {"Could not connect", "no device with that ID"}, kHangLimit);
    machineA.SaveScreenshot("failure-card-unknown-id");
    EXPECT_TRUE(Contains(withServer, "answered on this network")) << withServer;
    EXPECT_FALSE(Contains(withServer, "target_offline")) << withServer;

    ASSERT_TRUE(machineB.SetDefault("rendezvous_server", ""));
    ASSERT_TRUE(machineB.Launch());
    machineB.WaitForLog("[UI] Dashboard up", kHangLimit);
    StartedMachine b;
    b.window = machineB.WaitForWindow(kHangLimit);
    ASSERT_FALSE(b.window.empty());
    ASSERT_NO_FATAL_FAILURE(Dial(machineB, b, "987654321"));
    const std::string withoutServer =
        WaitForAll(machineB, ContentOf(machineB, b.window), {"Could not connect", "defaults.conf"},
                   kHangLimit);
    machineB.SaveScreenshot("failure-card-no-rendezvous-server");
    EXPECT_TRUE(Contains(withoutServer, "no rendezvous server is set")) << withoutServer;
    EXPECT_FALSE(Contains(withoutServer, "relay server")) << withoutServer;

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        EXPECT_EQ(machine->Terminate(kHangLimit), 0) << machine->Name();
    }
}

}  // namespace
}  // namespace velmor::test
