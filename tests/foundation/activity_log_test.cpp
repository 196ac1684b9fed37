#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/line_folding.h"
#include "foundation/activity_log.h"
#include "platform/main_queue.h"

namespace velmor {
namespace {

// One admitted viewer ending its session half a million times: the pane gets a burst
// of that line and no more, while a security line reaches the pane and the part of it
// that a flood cannot push out.
TEST(ActivityLogTest, AFloodFromOnePeerIsFoldedAndSecurityLinesAreKeptApart) {
    std::vector<std::string> shown;
    std::vector<std::string> kept;
    g_logCallback = [&shown](const std::string& line) { shown.push_back(line); };
    g_securityLogCallback = [&kept](const std::string& line) { kept.push_back(line); };
    const std::string refused = "[!] A connection request was refused.";
    AppendSecurityLog(refused);
    for (int i = 0; i < 20'000; ++i) {
        AppendLog("[-] Mallory closed the session.");
    }
    const std::string replaced =
        "[!] The temporary access code was replaced after 50 wrong guesses; share the new one "
        "with your caller.";
    AppendSecurityLog(replaced);
    platform::PumpMainQueue();
    g_logCallback = nullptr;
    g_securityLogCallback = nullptr;

    EXPECT_EQ(std::count(shown.begin(), shown.end(), "[-] Mallory closed the session."),
              common::LineFolding::kBurstLines);
    EXPECT_EQ(shown.front(), refused);
    EXPECT_EQ(shown.back(), replaced);
    EXPECT_EQ(kept, (std::vector<std::string>{refused, replaced}));
}

}  // namespace
}  // namespace velmor
