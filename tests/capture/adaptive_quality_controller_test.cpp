/*
 * Drives AdaptiveQualityController through Evaluate, which takes a round trip in ms, bytes in
 * flight, a send time in µs, and changed and total tile counts. The tests check the stored
 * averages, the congested and severe flags and the level it leaves, plus the largeChange flag and
 * the quality profile it returns. Where state must carry over, a sequence reuses one controller;
 * otherwise each case gets a fresh one. QuantizeYuvPixel is checked apart as a static RGB-to-YUV
 * conversion under a profile.
 */
#include <gtest/gtest.h>

#include "capture/adaptive_quality_controller.h"

namespace velmor::analysis {
namespace {

struct Sample {
    float rttMs;
    uint32_t inFlightBytes;
    uint32_t sendTimeUs;
    size_t changedTiles;
    size_t totalTiles;
};

struct Expected {
    uint32_t level;
    bool congested;
    bool severe;
    bool largeChange;
    float queueDelayMs;
};

// step only labels failure messages.
void ExpectState(const AdaptiveQualityController& controller, const QualityEvaluation& result,
                 const Expected& expected, int step) {
    EXPECT_EQ(controller.Level(), expected.level) << "step " << step;
    EXPECT_EQ(controller.Congested(), expected.congested) << "step " << step;
    EXPECT_EQ(controller.Severe(), expected.severe) << "step " << step;
    EXPECT_EQ(result.largeChange, expected.largeChange) << "step " << step;
    EXPECT_NEAR(controller.QueueDelayMs(), expected.queueDelayMs, 0.001f) << "step " << step;
}

TEST(AdaptiveQualityControllerTest, StartsNormalAndResetRestoresInitialValues) {
    AdaptiveQualityController controller;
    EXPECT_EQ(controller.Level(), 1u);
    // Every input here is high, so the controller reaches level 3 before Reset is shown to restore
    // level 1 with zeroed averages and flags.
    controller.Evaluate(40.0f, 9'000'000, 30000, 500, 1000);
    EXPECT_EQ(controller.Level(), 3u);
    controller.Reset();
    EXPECT_EQ(controller.Level(), 1u);
    EXPECT_EQ(controller.LastRttMs(), 0.0f);
    EXPECT_EQ(controller.BaselineRttMs(), 0.0f);
    EXPECT_EQ(controller.SendTimeEmaUs(), 0.0f);
    EXPECT_EQ(controller.InFlightEmaBytes(), 0u);
    EXPECT_FALSE(controller.Congested());
    EXPECT_FALSE(controller.Severe());
}

// Worked for the 36 ms step: the baseline moves by 0.0005 × (36 − 10.0225) to 10.035489, and q =
// 36 − 10.035489 = 25.96451. That is congested, where 24.9875 was not. The queuing delay is always
// measured against the baseline already updated by the same sample.
TEST(AdaptiveQualityControllerTest, RoundTripBaselineAndQueueDelayOverASequence) {
    AdaptiveQualityController controller;
    const struct {
        Sample sample;
        Expected expected;
        float baselineMs;
    } steps[] = {
        // The first sample is both the latest and the baseline.
        {{10.0f, 0, 0, 20, 100}, {1, false, false, false, 0.0f}, 10.0f},
        // 30 ms over a 10 ms baseline lifts it by 0.0005 of the gap: q = 19.99.
        {{30.0f, 0, 0, 20, 100}, {1, false, false, false, 19.99f}, 10.01f},
        // No sample keeps the last round trip and so the queuing delay.
        {{0.0f, 0, 0, 20, 100}, {1, false, false, false, 19.99f}, 10.01f},
        {{-5.0f, 0, 0, 20, 100}, {1, false, false, false, 19.99f}, 10.01f},
        // 35.01 ms: baseline 10.0225, q just under 25.
        {{35.01f, 0, 0, 20, 100}, {1, false, false, false, 24.9875f}, 10.0225f},
        {{36.0f, 0, 0, 20, 100}, {2, true, false, false, 25.96451f}, 10.035489f},
        {{96.0f, 0, 0, 20, 100}, {3, true, true, true, 85.92153f}, 10.078471f},
        // A faster sample becomes the new baseline at once.
        {{5.0f, 0, 0, 20, 100}, {1, false, false, false, 0.0f}, 5.0f},
    };
    int index = 0;
    for (const auto& step : steps) {
        const auto& s = step.sample;
        const auto result = controller.Evaluate(s.rttMs, s.inFlightBytes, s.sendTimeUs,
                                                s.changedTiles, s.totalTiles);
        ExpectState(controller, result, step.expected, index);
        EXPECT_NEAR(controller.BaselineRttMs(), step.baselineMs, 0.0001f) << "step " << index;
        ++index;
    }
}

TEST(AdaptiveQualityControllerTest, SendTimeAverageTakesFirstSampleWholeAndSkipsZero) {
    AdaptiveQualityController controller;
    controller.Evaluate(0.0f, 0, 10000, 20, 100);
    EXPECT_EQ(controller.SendTimeEmaUs(), 10000.0f);
    EXPECT_EQ(controller.Level(), 1u);
    controller.Evaluate(0.0f, 0, 0, 20, 100);
    EXPECT_EQ(controller.SendTimeEmaUs(), 10000.0f);
    controller.Evaluate(0.0f, 0, 20000, 20, 100);  // 0.8 * 10000 + 0.2 * 20000
    EXPECT_FLOAT_EQ(controller.SendTimeEmaUs(), 12000.0f);
    // 12000 µs alone congests, with no round trip or bytes in flight, where 10000 µs did not.
    EXPECT_TRUE(controller.Congested());
    EXPECT_FALSE(controller.Severe());
    EXPECT_EQ(controller.Level(), 2u);
}

TEST(AdaptiveQualityControllerTest, RawInFlightBytesMakeSevereBeforeTheAverageCongests) {
    AdaptiveQualityController controller;
    // 8388608 raw bytes mark severe at once, while the in-flight average holds a quarter of it,
    // 2097152, too little to congest.
    auto result = controller.Evaluate(0.0f, 8388608, 0, 9, 1000);
    EXPECT_EQ(controller.InFlightEmaBytes(), 2097152u);
    EXPECT_FALSE(controller.Congested());
    EXPECT_TRUE(controller.Severe());
    EXPECT_EQ(controller.Level(), 3u);
    EXPECT_TRUE(result.profile.active);
    EXPECT_EQ(result.profile.step, 4);
    EXPECT_EQ(result.profile.targetFps, 30u);

    // Few changed tiles and no congestion: quiet, though the severe flag stays stored.
    AdaptiveQualityController quiet;
    // With 8 changed tiles of 1000 the level is 0, where 9 gave level 3; the quiet case wins over
    // the stored severe flag.
    result = quiet.Evaluate(0.0f, 8388608, 0, 8, 1000);
    EXPECT_TRUE(quiet.Severe());
    EXPECT_EQ(quiet.Level(), 0u);
    EXPECT_FALSE(result.profile.active);
}

// Level 0 versus 1 turns on 8 versus 9 changed tiles, and 12000 and 25000 µs send times lift a
// fresh controller to levels 2 and 3 even with no changed tiles. At level 3, 150 of 900 tiles is a
// large change and 150 of 2000 is not. With a total of zero, only more than 150 changed tiles
// counts.
TEST(AdaptiveQualityControllerTest, LevelsAndProfilesByChangedTiles) {
    const struct {
        uint32_t sendTimeUs;
        size_t changedTiles;
        size_t totalTiles;
        uint32_t level;
        bool largeChange;
        DynamicQualityProfile profile;
    } cases[] = {
        {0, 8, 100, 0, false, {false, 8, 8, 0, 60}},
        {0, 9, 100, 1, false, {false, 8, 8, 0, 60}},
        {12000, 0, 100, 2, false, {true, 6, 4, 2, 60}},
        {25000, 150, 2000, 3, false, {true, 5, 3, 4, 30}},
        {25000, 150, 900, 3, true, {true, 5, 3, 4, 30}},
        {25000, 151, 0, 3, true, {true, 5, 3, 4, 30}},
        {25000, 150, 0, 3, false, {true, 5, 3, 4, 30}},
    };
    for (const auto& c : cases) {
        AdaptiveQualityController controller;
        const auto result =
            controller.Evaluate(0.0f, 0, c.sendTimeUs, c.changedTiles, c.totalTiles);
        EXPECT_EQ(controller.Level(), c.level) << c.changedTiles << "/" << c.totalTiles;
        EXPECT_EQ(result.largeChange, c.largeChange) << c.changedTiles << "/" << c.totalTiles;
        EXPECT_EQ(result.profile.active, c.profile.active);
        EXPECT_EQ(result.profile.lumaBits, c.profile.lumaBits);
        EXPECT_EQ(result.profile.chromaBits, c.profile.chromaBits);
        EXPECT_EQ(result.profile.step, c.profile.step);
        EXPECT_EQ(result.profile.targetFps, c.profile.targetFps);
    }
}

TEST(AdaptiveQualityControllerTest, SevereProfileDropsToFifteenFpsOnLongRoundTrips) {
    AdaptiveQualityController controller;
    // The baseline stays near 100 ms (100.0755 after the next sample), so 251 ms leaves a queue
    // delay near 151 ms, and the severe profile drops from 30 to 15 fps.
    controller.Evaluate(100.0f, 0, 0, 20, 100);
    const auto result = controller.Evaluate(251.0f, 0, 0, 20, 100);
    EXPECT_EQ(controller.Level(), 3u);
    EXPECT_EQ(result.profile.targetFps, 15u);
}

// The full profile gives limited-range values: luma 16 to 235 and neutral chroma 128. The
// congested rows agree with clearing the low bits the profile drops: luma 235 becomes 232 and 82
// becomes 80 with 6 bits, and chroma 90 becomes 80 with 4 bits. Chroma 128 and 240 are already
// multiples of 16.
TEST(AdaptiveQualityControllerTest, QuantizeYuvPixel) {
    const DynamicQualityProfile full{false, 8, 8, 0, 60};
    const DynamicQualityProfile congested{true, 6, 4, 2, 60};
    const struct {
        uint8_t r, g, b;
        const DynamicQualityProfile& profile;
        uint8_t y, u, v;
    } cases[] = {
        {0, 0, 0, full, 16, 128, 128},
        {255, 255, 255, full, 235, 128, 128},
        {255, 0, 0, full, 82, 90, 240},
        {0, 0, 255, full, 41, 240, 110},
        {255, 255, 255, congested, 232, 128, 128},
        {255, 0, 0, congested, 80, 80, 240},
    };
    for (const auto& c : cases) {
        uint8_t y = 0, u = 0, v = 0;
        AdaptiveQualityController::QuantizeYuvPixel(c.r, c.g, c.b, c.profile, y, u, v);
        EXPECT_EQ(y, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(u, c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(v, c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

}  // namespace
}  // namespace velmor::analysis
