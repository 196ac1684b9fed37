#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/line_folding.h"
#include "foundation/activity_journal.h"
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

}  // namespace
}  // namespace velmor
