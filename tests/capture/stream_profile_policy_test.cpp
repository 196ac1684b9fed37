/*
 * Checks the policies CreateStreamProfilePolicy builds: which id gives which profile, each
 * profile's fixed answers, how the frame interval grows with queue delay, and that only the
 * automatic profile reads the LAN-only flag. Each case builds a fresh policy from an id and a flag
 * the policy keeps a reference to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "capture/stream_profile_policy.h"

namespace velmor {
namespace {

// The host stream's LAN-only flag while a WAN viewer is connected.
const std::atomic<bool> kWanViewer{false};

TEST(StreamProfilePolicyTest, FactoryMapsIdsToProfiles) {
    // Ids outside 1 to 3, whether zero, negative or large, fall back to the automatic profile
    // rather than giving null.
    const struct {
        int id;
        const char* name;
    } cases[] = {{0, "AUTO"},      {4, "AUTO"},      {-1, "AUTO"},          {1000, "AUTO"},
                 {1, "LAN-60FPS"}, {2, "WAN-30FPS"}, {3, "BAD_NET-200KBPS"}};
    for (const auto& c : cases) {
        const auto policy = CreateStreamProfilePolicy(c.id, kWanViewer);
        ASSERT_NE(policy, nullptr) << c.id;
        EXPECT_STREQ(policy->GetName(), c.name) << c.id;
    }
}

TEST(StreamProfilePolicyTest, FixedAnswersPerProfile) {
    // The WAN and bad-network caps equal four fifths of one frame's share of the byte rate,
    // rounded down: 460800 / 30 * 0.8 = 12288 and 204800 / 15 * 0.8 = 10922. The LAN and automatic
    // profiles expect a cap of 0.
    const struct {
        int id;
        uint32_t fps;
        bool downsampling;
        uint32_t maxBytesPerSecond;
        uint32_t frameBudgetCap;
    } cases[] = {{1, 60, false, 0, 0},
                 {2, 30, false, 460800, 12288},
                 {3, 15, true, 204800, 10922},
                 {0, 60, false, 819200, 0}};
    for (const auto& c : cases) {
        const auto policy = CreateStreamProfilePolicy(c.id, kWanViewer);
        EXPECT_EQ(policy->GetTargetFps(), c.fps) << c.id;
        EXPECT_EQ(policy->EnableMotionDownsampling(), c.downsampling) << c.id;
        EXPECT_EQ(policy->GetMaxBytesPerSecond(), c.maxBytesPerSecond) << c.id;
        EXPECT_EQ(policy->GetFrameBudgetCapBytes(), c.frameBudgetCap) << c.id;
        EXPECT_TRUE(policy->EnableSolidColorTileOptimization()) << c.id;
        EXPECT_TRUE(policy->EnablePaletteOptimization()) << c.id;
        EXPECT_TRUE(policy->EnableYuvMotionOptimization()) << c.id;
        EXPECT_FALSE(policy->AllowPeriodicKeyframes()) << c.id;
    }
}

TEST(StreamProfilePolicyTest, FrameIntervalFollowsQueueDelay) {
    constexpr uint32_t kHuge = std::numeric_limits<uint32_t>::max();
    // The expected values match the delay plus a margin, clamped to a range. WAN adds 5000 within
    // 33333 to 100000, so 28334 gives 33334. Bad network adds 10000 within 66666 to 150000, so
    // 56667 gives 66667. Automatic steps to 25000, 50000 and 100000 at 10000, 20000 and 45000, and
    // LAN stays at 16666. The largest delay lands on each top value.
    const struct {
        int id;
        uint32_t queueDelayUs;
        uint32_t intervalUs;
    } cases[] = {
        {1, 0, 16666},      {1, 500000, 16666},  {1, kHuge, 16666},   {2, 0, 33333},
        {2, 15000, 33333},  {2, 15001, 33333},   {2, 28334, 33334},   {2, 90000, 95000},
        {2, 95000, 100000}, {2, 400000, 100000}, {2, kHuge, 100000},  {3, 20000, 66666},
        {3, 20001, 66666},  {3, 56667, 66667},   {3, 139999, 149999}, {3, 140000, 150000},
        {3, kHuge, 150000}, {0, 9999, 16666},    {0, 10000, 25000},   {0, 19999, 25000},
        {0, 20000, 50000},  {0, 44999, 50000},   {0, 45000, 100000},  {0, kHuge, 100000},
    };
    for (const auto& c : cases) {
        const auto policy = CreateStreamProfilePolicy(c.id, kWanViewer);
        EXPECT_EQ(policy->CalculateFrameIntervalUs(c.queueDelayUs, 0), c.intervalUs)
            << "profile " << c.id << " delay " << c.queueDelayUs;
        EXPECT_EQ(policy->CalculateFrameIntervalUs(c.queueDelayUs, 5'000'000), c.intervalUs)
            << "the last frame's size must not matter";
    }
}

// The policy reads the flag it was given on each call: flipping it after creation moves the
// automatic rate between 819200 and 4194304 bytes a second.
TEST(StreamProfilePolicyTest, AutomaticByteRateFollowsLanOnlyFlagOnTheSameObject) {
    std::atomic<bool> lanOnly{false};
    const auto policy = CreateStreamProfilePolicy(0, lanOnly);
    EXPECT_EQ(policy->GetMaxBytesPerSecond(), 819200u);
    lanOnly.store(true);
    EXPECT_EQ(policy->GetMaxBytesPerSecond(), 4194304u);
    lanOnly.store(false);
    EXPECT_EQ(policy->GetMaxBytesPerSecond(), 819200u);
}

TEST(StreamProfilePolicyTest, LanOnlyFlagLeavesFixedProfilesAlone) {
    const std::atomic<bool> lanOnly{true};
    EXPECT_EQ(CreateStreamProfilePolicy(1, lanOnly)->GetMaxBytesPerSecond(), 0u);
    EXPECT_EQ(CreateStreamProfilePolicy(2, lanOnly)->GetMaxBytesPerSecond(), 460800u);
    EXPECT_EQ(CreateStreamProfilePolicy(3, lanOnly)->GetMaxBytesPerSecond(), 204800u);
}

}  // namespace
}  // namespace velmor
