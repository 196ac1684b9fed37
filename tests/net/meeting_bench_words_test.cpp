#include <gtest/gtest.h>

#include "tests/net/burst_tally.h"
#include "tests/net/meeting_cores.h"

namespace velmor::test {
namespace {

// The bench's layout is the one it says, core by core: the held guest keeps a core to
// itself given four cores or more, and the words say where it shares one.
TEST(MeetingCoresTest, TheLayoutIsSaidAsMade) {
    const struct {
        std::vector<int> cores;
        size_t guests;
        const char* said;
        bool heldAlone;
    } cases[] = {
        {{2, 3, 4, 5, 6, 7},
         8,
         "core 2: the bench; core 3: the host; core 4: guest 1 (held) alone; core 5: guests 2, "
         "5, 8; core 6: guests 3, 6; core 7: guests 4, 7",
         true},
        {{0, 1, 2, 3, 4, 5, 6, 7},
         8,
         "core 0: the bench; core 1: the host; core 2: guest 1 (held) alone; core 3: guests 2, "
         "7; core 4: guests 3, 8; core 5: guest 4; core 6: guest 5; core 7: guest 6",
         true},
        {{5, 6, 7},
         8,
         "core 5: the bench; core 6: the host; core 7: guests 1 (held), 2, 3, 4, 5, 6, 7, 8",
         false},
        {{5, 6, 7, 9},
         2,
         "core 5: the bench; core 6: the host; core 7: guest 1 (held) alone; "
         "core 9: guest 2",
         true},
        {{5, 6, 7}, 1, "core 5: the bench; core 6: the host; core 7: guest 1 (held) alone", true},
        {{4, 5}, 1, "core 4: the bench, guest 1 (held); core 5: the host", false},
        {{4, 5},
         8,
         "core 4: the bench, guests 1 (held), 3, 5, 7; core 5: the host, guests 2, 4, "
         "6, 8",
         false},
    };
    for (const auto& c : cases) {
        const MeetingCores layout = PlanMeetingCores(c.cores, c.guests);
        ASSERT_EQ(layout.guests.size(), c.guests);
        EXPECT_EQ(DescribeMeetingCores(layout), c.said);
        EXPECT_EQ(HeldGuestAlone(layout), c.heldAlone) << c.said;
        if (c.cores.size() > 2) {
            for (const int core : layout.guests) {
                EXPECT_NE(core, layout.bench) << c.said;
                EXPECT_NE(core, layout.host) << c.said;
            }
        }
    }
}

// A guest whose recording could not be opened is said to be so, and is counted neither as
// having played none nor in the totals and the fewest.
TEST(BurstTallyTest, AGuestNotRecordedIsNoGuestThatPlayedNone) {
    const BurstTally all{{15, 12, 15}, 15};
    EXPECT_EQ(all.Of(0), "15 of 15");
    EXPECT_EQ(all.Others(), "27 of 30 (the fewest a guest played: 12 of 15)");
    EXPECT_EQ(all.Fewest(), 12u);
    EXPECT_EQ(all.Each(), "15 12 15");

    const BurstTally heldMissing{{std::nullopt, 15, 14}, 15};
    EXPECT_EQ(heldMissing.Of(0), "not recorded (its sound server's recording could not be opened)");
    EXPECT_EQ(heldMissing.Fewest(), 14u);
    EXPECT_EQ(heldMissing.Each(), "- 15 14");

    const BurstTally otherMissing{{13, std::nullopt, 15, std::nullopt}, 15};
    EXPECT_EQ(otherMissing.Others(),
              "15 of 15 (the fewest a guest played: 15 of 15); not recorded: guest(s) 2, 4 "
              "(their sound servers' recordings could not be opened)");
    EXPECT_EQ(otherMissing.Fewest(), 13u);

    const BurstTally noneRecorded{{std::nullopt, std::nullopt}, 15};
    EXPECT_EQ(noneRecorded.Fewest(), std::nullopt);
    EXPECT_EQ(noneRecorded.Others(),
              "0 of 0; not recorded: guest(s) 2 (their sound servers' recordings could not be "
              "opened)");
}

}  // namespace
}  // namespace velmor::test
