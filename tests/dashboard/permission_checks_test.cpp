/*
 * Checks that DescribeDesktopAccess turns each desktop fact into its own permission row: every
 * case flips one or two facts of an all-granted access and expects only the rows those facts drive
 * to change, and every row, whatever its state, carries a hint and a bulleted state text.
 */
#include "app/dashboard/permission_checks.h"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

using State = PermissionCheck::State;

// Each row's state follows its own facts: a missing display fails input and capture,
// missing shared memory only slows capture, Wayland warns, and the sound server and
// camera stand alone.
TEST(PermissionChecksTest, EachRowReadsItsOwnFacts) {
    struct Case {
        platform::DesktopAccess access;
        std::vector<State> states;
    };
    // Every fact set true except waylandSession, so the first case expects all five rows granted
    // and each later case differs from it only where it flips a fact.
    platform::DesktopAccess all;
    all.xDisplay = all.xtest = all.sharedMemory = all.audioServer = all.cameraReadable = true;
    platform::DesktopAccess noShm = all;
    noShm.sharedMemory = false;
    platform::DesktopAccess wayland = all;
    wayland.waylandSession = true;
    // This case clears two facts at once, xtest and audioServer, to show that the first and fourth
    // rows go missing together while the rows between them stay granted.
    platform::DesktopAccess noXtest = all;
    noXtest.xtest = false;
    noXtest.audioServer = false;
    const Case cases[] = {
        {all,
         {State::kGranted, State::kGranted, State::kGranted, State::kGranted, State::kGranted}},
        {noShm,
         {State::kGranted, State::kWarning, State::kGranted, State::kGranted, State::kGranted}},
        {wayland,
         {State::kGranted, State::kGranted, State::kWarning, State::kGranted, State::kGranted}},
        {noXtest,
         {State::kMissing, State::kGranted, State::kGranted, State::kMissing, State::kGranted}},
        {platform::DesktopAccess{},
         {State::kMissing, State::kMissing, State::kGranted, State::kMissing, State::kMissing}},
    };
    for (const Case& c : cases) {
        const std::vector<PermissionCheck> rows = DescribeDesktopAccess(c.access);
        // ASSERT rather than EXPECT, so a wrong row count stops the test before rows[i] is read
        // past the end.
        ASSERT_EQ(rows.size(), c.states.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].state, c.states[i]) << "row " << i;
            EXPECT_FALSE(rows[i].hint.isEmpty());
            EXPECT_TRUE(rows[i].stateText.startsWith(QStringLiteral("● ")));
        }
    }
    // The all-false access fails the first row for want of a display, while noXtest fails it for
    // want of XTEST; each hint names its own cause.
    EXPECT_TRUE(DescribeDesktopAccess({})[0].hint.contains(QStringLiteral("No X display")));
    EXPECT_TRUE(DescribeDesktopAccess(noXtest)[0].hint.contains(QStringLiteral("XTEST")));
}

}  // namespace
}  // namespace velmor::app
