// A copy made while the other machine is away, its application stopped as a suspended
// machine stops it, reaches that machine once it is back: through the session that
// waited for it, and through the session it dials again after the first one ended.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/stopped_app.h"

namespace velmor::test {
namespace {

constexpr const char* kAwayPassword = "meadow-lock-58";

void CopyText(const ScenarioMachine& machine, const std::string& text) {
    machine.Run(
        "printf %s " + ShellQuoted(text) + " | xclip -selection clipboard -i >/dev/null 2>&1",
        kHangLimit);
}

// Waits (bounded) until `machine`'s clipboard holds `text`; what it held last.
std::string WaitForClipboardText(const ScenarioMachine& machine, const std::string& text) {
    return PollUntil([&] { return machine.Clipboard(); },
                     [&](const std::string& held) { return held == text; }, kHangLimit);
}

// Which machine goes away while the other copies, and what each end's log says.
struct AwayRow {
    const char* name;
    bool hostAway;          // B goes away and A copies, or the other way round
    const char* copySent;   // the copier's log once a copy went to the other end
    const char* givenUp;    // the copier's log once it ended the session for silence
    const char* foundGone;  // the away end's log once it finds the session gone
};

// A failure names the row, not its bytes.
void PrintTo(const AwayRow& row, std::ostream* out) {
    *out << row.name;
}

const AwayRow kAwayRows[] = {
    {"ViewerAway", false, "[CLIPBOARD] Host pushed clipboard to", "no traffic from viewer",
     "[CLIENT] Connection closed by host."},
    {"HostAway", true, "[CLIPBOARD] Pushed local clipboard to the host", "No traffic from host",
     "session teardown complete"},
};

class ScenarioClipboardAwayTest : public ScenarioTestBase,
                                  public testing::WithParamInterface<AwayRow> {};

// The two share a first copy. The away machine stops; the other copies; the away one
// continues a few seconds later and its clipboard gets the copy. It stops again, past
// the silence limit, so the other end gives the session up; the other copies again;
// the away one continues, finds the session gone, and A dials B again: the second copy
// arrives, and the copier keeps it rather than taking back the older one.
TEST_P(ScenarioClipboardAwayTest, ACopyMadeWhileTheOtherWasStoppedArrivesWhenItContinues) {
    const AwayRow& row = GetParam();
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kAwayPassword));
    ScenarioMachine& away = row.hostAway ? machineB : machineA;
    ScenarioMachine& copier = row.hostAway ? machineA : machineB;
    const std::string name = row.name;

    CopyText(copier, "shared before " + name);
    ASSERT_EQ(WaitForClipboardText(away, "shared before " + name), "shared before " + name)
        << away.Name() << " never got the first copy";

    const std::string whileStopped = "copied while " + name + " stopped";
    {
        const size_t sent = CountOf(copier.Log(), row.copySent);
        StoppedApp stopped(away);
        ASSERT_TRUE(stopped.Stopped());
        const auto stoppedAt = std::chrono::steady_clock::now();
        CopyText(copier, whileStopped);
        // A short stop: it ends as soon as the copy is on its way.
        ASSERT_GT(CountOf(copier.WaitForLog(row.copySent, kHangLimit, sent + 1), row.copySent),
                  sent)
            << copier.Name() << " never sent the copy made while " << away.Name() << " was stopped";
        stopped.Continue();
        RecordProperty("short_stop_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - stoppedAt)
                                          .count()));
    }
    EXPECT_EQ(WaitForClipboardText(away, whileStopped), whileStopped)
        << away.Name() << " never got the copy made while it was stopped";
    EXPECT_FALSE(Contains(copier.Log(), row.givenUp)) << "the short stop ended the session";
    away.SaveScreenshot("away-1-short-stop");

    const std::string whileGone = "copied while " + name + " was gone";
    {
        StoppedApp stopped(away);
        ASSERT_TRUE(stopped.Stopped());
        ASSERT_TRUE(Contains(copier.WaitForLog(row.givenUp, kHangLimit), row.givenUp))
            << copier.Name() << " never gave the silent session up";
        CopyText(copier, whileGone);
    }
    ASSERT_TRUE(Contains(away.WaitForLog(row.foundGone, kHangLimit), row.foundGone))
        << away.Name() << " never found its session gone";
    ASSERT_NO_FATAL_FAILURE(DialBAgainOnceItLetTheSessionGo(scenario, a, kAwayPassword));
    EXPECT_EQ(WaitForClipboardText(away, whileGone), whileGone)
        << away.Name() << " never got the copy made while its session was gone";
    EXPECT_EQ(copier.Clipboard(), whileGone) << copier.Name() << " took an older copy back";
    away.SaveScreenshot("away-2-reconnected");

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kAwayPassword);
    }
}

INSTANTIATE_TEST_SUITE_P(EitherEnd, ScenarioClipboardAwayTest, testing::ValuesIn(kAwayRows),
                         [](const testing::TestParamInfo<AwayRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmor::test
