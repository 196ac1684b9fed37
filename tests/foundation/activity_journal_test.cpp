#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/line_folding.h"
#include "foundation/activity_journal.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/support/recording_activity.h"

namespace velmor {
namespace {

// One admitted viewer ending its session half a million times: the pane gets a burst
// of that line and no more, while a security line reaches the pane and the part of it
// that a flood cannot push out.
TEST(ActivityJournalTest, AFloodFromOnePeerIsFoldedAndSecurityLinesAreKeptApart) {
    test::RecordingActivity pane;
    const std::string refused = "[!] A connection request was refused.";
    pane.journal.AppendSecurity(refused);
    for (int i = 0; i < 20'000; ++i) {
        pane.journal.Append("[-] Mallory closed the session.");
    }
    const std::string replaced =
        "[!] The temporary access code was replaced after 50 wrong guesses; share the new one "
        "with your caller.";
    pane.journal.AppendSecurity(replaced);
    platform::PumpMainQueue();

    const std::vector<std::string>& shown = pane.lines;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "[-] Mallory closed the session."),
              common::LineFolding::kBurstLines);
    EXPECT_EQ(shown.front(), refused);
    EXPECT_EQ(shown.back(), replaced);
    EXPECT_EQ(pane.securityLines, (std::vector<std::string>{refused, replaced}));
}

// The pane's pauses run on the process's steady clock, never the wall clock: nothing is
// said before a folded kind's pause has passed there; then its next line comes with the
// count of those folded.
TEST(ActivityJournalTest, AFoldedKindIsShownAgainOnceItsPauseHasPassedOnTheSteadyClock) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    test::RecordingActivity pane;
    const std::string ended = "[Host] Inbound connection ended.";
    constexpr int kFolded = 50;
    for (int i = 0; i < common::LineFolding::kBurstLines + kFolded; ++i) {
        pane.journal.Append(ended);
    }
    pane.journal.SayFolded();
    clock.AdvanceNs(std::chrono::nanoseconds(common::LineFolding::kLineEvery).count());
    pane.journal.Append(ended);
    platform::PumpMainQueue();

    const std::vector<std::string>& shown = pane.lines;
    ASSERT_GE(shown.size(), size_t{common::LineFolding::kBurstLines});
    const std::vector<std::string> after(shown.begin() + common::LineFolding::kBurstLines,
                                         shown.end());
    EXPECT_EQ(
        after,
        (std::vector<std::string>{
            "[...] " + std::to_string(kFolded) + " more line(s) like this folded in the last " +
                std::to_string(common::LineFolding::kLineEvery.count()) + " s: " + ended,
            ended}));
}

}  // namespace
}  // namespace velmor
