// A copy made while A's session to B is cut reaches the other machine when A dials B
// again, whichever machine gave the session up first: cut by the network (both
// applications run on, and each gives the silent session up after the silence limit),
// or by a machine that stopped, as a suspended one does, and went on after the other
// gave up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/stopped_app.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {
namespace {

constexpr const char* kCutPassword = "harbour-wind-37";

// How the session is cut.
enum class Cut {
    kLink,           // B's network fails; both wait out the silence limit
    kHostStopped,    // B stops; A gives up, then B goes on and finds the session gone
    kViewerStopped,  // A stops; B gives up, then A goes on and finds the session gone
};

struct CutRow {
    const char* name;
    Cut cut;
    bool hostCopies;  // B copies, else A
    bool files;       // a file is copied, else a text
};

// A failure names the row, not its bytes.
void PrintTo(const CutRow& row, std::ostream* out) {
    *out << row.name;
}

const CutRow kCutRows[] = {
    // The copy goes into the dead link: its sender took it for delivered.
    {"ATextCopiedOnAWhileTheLinkIsDown", Cut::kLink, false, false},
    {"FilesCopiedOnBWhileTheLinkIsDown", Cut::kLink, true, true},
    // B found the session gone as A closed it without a word: it had given the session up.
    {"ATextCopiedOnBAfterAGaveUpOnTheStoppedB", Cut::kHostStopped, true, false},
    {"FilesCopiedOnAAfterBGaveUpOnTheStoppedA", Cut::kViewerStopped, false, true},
};

// B's network is down until the end of the scope, or until Restore.
class CutLink {
  public:
    explicit CutLink(ScenarioMachine& machine)
        : machine_(machine), cut_(machine.CutNetwork(true)) {}
    ~CutLink() { Restore(); }
    CutLink(const CutLink&) = delete;
    CutLink& operator=(const CutLink&) = delete;

    bool Cut() const { return cut_; }
    bool Restore() {
        if (!cut_) {
            return true;
        }
        cut_ = false;
        return machine_.CutNetwork(false);
    }

  private:
    ScenarioMachine& machine_;
    bool cut_;
};

void CopyOn(const ScenarioMachine& machine, const std::string& target, const std::string& text) {
    machine.Run("printf %s " + ShellQuoted(text) + " | xclip -selection clipboard -t " + target +
                    " -i >/dev/null 2>&1",
                kHangLimit);
}

// What the copier copies, and how the other machine's arrival of it is read.
class Copy {
  public:
    Copy(const CutRow& row, ScenarioMachine& copier, ScenarioMachine& other)
        : row_(row), copier_(copier), other_(other) {}

    // The copy, once more under a name of `round`'s.
    void Make(const std::string& round) {
        text_ = "copied on " + copier_.Name() + ": " + row_.name + " " + round;
        if (!row_.files) {
            CopyOn(copier_, "UTF8_STRING", text_);
            return;
        }
        name_ = std::string(row_.name) + "-" + round + ".txt";
        const std::filesystem::path file = copier_.Home() / "Documents" / name_;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text_ << '\n';
        CopyOn(copier_, "text/uri-list", "file://" + file.string() + "\n");
    }

    // Waits (bounded) until the other machine has it; what it got last.
    std::string Arrived() const {
        if (!row_.files) {
            return PollUntil([&] { return other_.Clipboard(); },
                             [&](const std::string& held) { return held == text_; }, kHangLimit);
        }
        const std::filesystem::path received =
            other_.Home() / "Downloads" / "Velmor_Received" / name_;
        return PollUntil([&] { return ReadFile(received); },
                         [&](const std::string& got) { return got == text_ + "\n"; }, kHangLimit);
    }
    std::string Expected() const { return row_.files ? text_ + "\n" : text_; }

  private:
    const CutRow& row_;
    ScenarioMachine& copier_;
    ScenarioMachine& other_;
    std::string text_;
    std::string name_;
};

class ScenarioClipboardCutTest : public ScenarioTestBase,
                                 public testing::WithParamInterface<CutRow> {};

// The two share a first copy, so both ends' clipboards run. The session is cut and the
// copier copies; once both machines let the session go, A dials B again, and the copy
// arrives at the other machine, whose clipboard had not changed; the copier keeps it.
TEST_P(ScenarioClipboardCutTest, ACopyMadeWhileTheSessionWasCutArrivesWhenADialsAgain) {
    const CutRow& row = GetParam();
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kCutPassword));
    ScenarioMachine& copier = row.hostCopies ? machineB : machineA;
    ScenarioMachine& other = row.hostCopies ? machineA : machineB;
    Copy copy(row, copier, other);

    copy.Make("before the cut");
    ASSERT_EQ(copy.Arrived(), copy.Expected()) << other.Name() << " never got the first copy";

    const char* const aGaveUp = "No traffic from host";
    const char* const bGaveUp = "no traffic from viewer";
    switch (row.cut) {
        case Cut::kLink: {
            CutLink link(machineB);
            ASSERT_TRUE(link.Cut());
            const char* const pushed = row.hostCopies
                                           ? "[CLIPBOARD] Host pushed clipboard to"
                                           : "[CLIPBOARD] Pushed local clipboard to the host";
            const size_t pushes = CountOf(copier.Log(), pushed);
            copy.Make("while cut");
            ASSERT_GT(CountOf(copier.WaitForLog(pushed, kHangLimit, pushes + 1), pushed), pushes)
                << copier.Name() << " never sent the copy into the dead link";
            ASSERT_TRUE(Contains(machineA.WaitForLog(aGaveUp, kHangLimit), aGaveUp));
            ASSERT_TRUE(Contains(machineB.WaitForLog(bGaveUp, kHangLimit), bGaveUp));
            ASSERT_TRUE(link.Restore());
            break;
        }
        case Cut::kHostStopped:
        case Cut::kViewerStopped: {
            const bool hostStopped = row.cut == Cut::kHostStopped;
            ScenarioMachine& stoppedMachine = hostStopped ? machineB : machineA;
            ScenarioMachine& waiting = hostStopped ? machineA : machineB;
            {
                StoppedApp stopped(stoppedMachine);
                ASSERT_TRUE(stopped.Stopped());
                const char* const gaveUp = hostStopped ? aGaveUp : bGaveUp;
                ASSERT_TRUE(Contains(waiting.WaitForLog(gaveUp, kHangLimit), gaveUp))
                    << waiting.Name() << " never gave the silent session up";
            }
            const char* const foundGone =
                hostStopped ? "session teardown complete" : "[CLIENT] Connection closed by host.";
            ASSERT_TRUE(Contains(stoppedMachine.WaitForLog(foundGone, kHangLimit), foundGone))
                << stoppedMachine.Name() << " never found its session gone";
            copy.Make("after the other gave up");
            break;
        }
    }
    machineA.SaveScreenshot("cut-1-session-gone");
    ASSERT_NO_FATAL_FAILURE(DialBAgainOnceItLetTheSessionGo(scenario, a, kCutPassword));
    EXPECT_EQ(copy.Arrived(), copy.Expected())
        << other.Name() << " never got the copy made while the session was cut";
    other.SaveScreenshot("cut-2-arrived");
    if (!row.files) {
        EXPECT_EQ(copier.Clipboard(), copy.Expected()) << copier.Name() << " lost its own copy";
    }

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kCutPassword);
    }
}

INSTANTIATE_TEST_SUITE_P(EitherEnd, ScenarioClipboardCutTest, testing::ValuesIn(kCutRows),
                         [](const testing::TestParamInfo<CutRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmor::test
