/*
 * Checks the frame pacing helpers: the acknowledgement gate size, a keyframe's drain time, and
 * PacingBucket, which paces frames to a byte-rate ceiling, caps each wait and its debt, and logs
 * both forgiven debt and rate changes.
 */
#include <gtest/gtest.h>

#include "host/frame_pacing.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

TEST(FramePacingTest, AckGateIsTwiceTheFrameButAtLeast256KiB) {
    // 2 × 1,000 and 2 × 131,072 fall to the 262,144 floor; 2 × 200,000 gives 400,000.
    EXPECT_EQ(AckGateLimit(1'000), 262'144u);
    EXPECT_EQ(AckGateLimit(131'072), 262'144u);
    EXPECT_EQ(AckGateLimit(200'000), 400'000u);
}

TEST(FramePacingTest, KeyframeDrainTimeHasA60MsFloor) {
    EXPECT_EQ(KeyframeDrainMs(0, 262'144), 60u);
    EXPECT_EQ(KeyframeDrainMs(204'800, 0), 60u);
    EXPECT_EQ(KeyframeDrainMs(4'194'304, 100'000), 60u);
    // 262,144 bytes at 204,800 bytes per second drain in 1.28 s; 4,194,304 bytes per second would
    // give about 24 ms, raised to 60.
    EXPECT_EQ(KeyframeDrainMs(204'800, 262'144), 1'280u);
}

TEST(FramePacingTest, FirstFrameAfterACeilingChangeFindsNoTokens) {
    PacingBucket bucket("test");
    EXPECT_EQ(bucket.Pace(460'800, 100'000, 10.0), 50);
    // The wait stops at 50 ms, which repays 23,040 bytes; the other 76,960 stay as debt.
    EXPECT_NEAR(bucket.Tokens(), -76'960, 0.01);
    EXPECT_EQ(bucket.DebtBytes(), 76'960u);
}

TEST(FramePacingTest, DebtBeyondTwoSecondsIsForgivenAndLogged) {
    test::LogCapture log;
    PacingBucket bucket("test");
    EXPECT_EQ(bucket.Pace(204'800, 1'000'000, 10.0), 50);
    // After a 50 ms wait, 989,760 bytes are owed. The debt is cut to two seconds of the rate,
    // 409,600, and the 580,160 bytes forgiven are logged as 566 KB.
    EXPECT_DOUBLE_EQ(bucket.Tokens(), -409'600);
    EXPECT_TRUE(log.WaitFor(
        "test: pacing debt clamped - 566 KB of a 976 KB frame will never be repaid, so this "
        "session briefly exceeded its 200 KB/s ceiling."));
}

TEST(FramePacingTest, RefillsOverTimeUpToHalfASecondOfTheCeiling) {
    PacingBucket bucket("test");
    bucket.Pace(1'000'000, 0, 0.0);                       // sets the rate
    EXPECT_EQ(bucket.Pace(1'000'000, 400'000, 10.0), 0);  // tokens capped at 500,000
    EXPECT_DOUBLE_EQ(bucket.Tokens(), 100'000);
    // 0.02 s adds 20,000 tokens, giving 120,000, which is 30,000 short of 150,000, or 30 ms at
    // this rate.
    EXPECT_EQ(bucket.Pace(1'000'000, 150'000, 10.02), 30);  // 120,000 tokens, 30 ms short
    EXPECT_EQ(bucket.Pace(0, 10'000'000, 10.1), 0);         // no ceiling: never waits
}

TEST(FramePacingTest, LogsACeilingChangeBetweenSentFrames) {
    test::LogCapture log;
    PacingBucket bucket("test");
    bucket.Pace(460'800, 1'000, 1.0);
    bucket.NoteFrameSent();
    bucket.Pace(204'800, 1'000, 2.0);
    EXPECT_TRUE(log.WaitFor("test: profile rate changed 450 -> 200 KB/s; pacing bucket reset."));
}

}  // namespace
}  // namespace velmor
