/*
 * Checks ComputeEncodeCadence, which turns queue delay, round-trip time, link and screen-change
 * inputs into an encode interval in nanoseconds and an optional audio bitrate. Fixed profiles are
 * checked on their own. The automatic profile is checked by a table in which each row's policy
 * interval comes from the real profile-0 policy at that row's queue delay.
 */
#include <gtest/gtest.h>

#include "capture/stream_profile_policy.h"
#include "host/encode_cadence.h"

namespace velmor {
namespace {

// Asks the profile policy for a frame interval in microseconds, converting the delay from
// milliseconds and truncating.
uint32_t PolicyInterval(int profile, double queueDelayMs) {
    const std::atomic<bool> lanOnly{false};  // no profile's cadence reads it
    return CreateStreamProfilePolicy(profile, lanOnly)
        ->CalculateFrameIntervalUs(static_cast<uint32_t>(queueDelayMs * 1000), 8192);
}

TEST(EncodeCadenceTest, FixedProfilesIgnoreTheNetwork) {
    CadenceInputs in;
    in.queueDelayMs = 200;
    in.severe = true;
    in.profile = 1;
    // Profiles 1 and 3 give fixed intervals even with a 200 ms queue and severe congestion, and no
    // audio bitrate.
    EXPECT_EQ(ComputeEncodeCadence(in).intervalNs, 16'667'000);
    EXPECT_FALSE(ComputeEncodeCadence(in).audioBitrate.has_value());
    in.profile = 3;
    EXPECT_EQ(ComputeEncodeCadence(in).intervalNs, 66'666'000);
    in.profile = 2;
    in.policyIntervalUs = 16'666;
    // Profile 2 follows the policy interval but never goes faster than 33,333,000 ns: 16,666 µs is
    // raised to that, while 80,000 µs passes through as 80,000,000 ns.
    EXPECT_EQ(ComputeEncodeCadence(in).intervalNs, 33'333'000);
    in.policyIntervalUs = 80'000;
    EXPECT_EQ(ComputeEncodeCadence(in).intervalNs, 80'000'000);
}

TEST(EncodeCadenceTest, AutomaticProfileFollowsThePathAndTheScreen) {
    const struct {
        const char* name;
        double q, r;
        bool lanOnly, sustained, congested, severe;
        int64_t intervalNs;
        uint32_t bitrate;
    } cases[] = {
        {"calm LAN", 0, 10, true, false, false, false, 16'667'000, 64'000},
        {"calm with a WAN viewer", 0, 10, false, false, false, false, 16'667'000, 32'000},
        {"WAN before any sample", 0, 0, false, false, false, false, 33'333'000, 32'000},
        {"20 ms queue, calm", 20, 30, true, false, false, false, 33'333'000, 32'000},
        {"20 ms queue, moving LAN", 20, 30, true, true, false, false, 16'667'000, 64'000},
        {"heavy queue", 85, 30, true, false, false, false, 66'666'000, 16'000},
        {"severe, calm", 0, 30, true, false, false, true, 50'000'000, 24'000},
        {"slow LAN, moving", 0, 95, true, true, false, false, 25'000'000, 32'000},
        {"27 ms queue, moving", 27, 30, true, true, false, false, 25'000'000, 48'000},
        {"congested 40 ms, moving", 40, 30, true, true, true, false, 33'333'000, 32'000},
    };
    for (const auto& c : cases) {
        CadenceInputs in;
        in.queueDelayMs = c.q;
        in.smoothedRttMs = c.r;
        in.lanOnly = c.lanOnly;
        in.sustainedChange = c.sustained;
        in.congested = c.congested;
        in.severe = c.severe;
        // Profile 0 is the automatic profile here.
        in.policyIntervalUs = PolicyInterval(0, c.q);
        const Cadence cadence = ComputeEncodeCadence(in);
        EXPECT_EQ(cadence.intervalNs, c.intervalNs) << c.name;
        EXPECT_EQ(cadence.audioBitrate, c.bitrate) << c.name;
    }
}

}  // namespace
}  // namespace velmor
