/*
 * Tests how many bytes a tile frame may take for a measured link speed and baseline round trip.
 */
#include "capture/link_frame_bytes.h"

#include <gtest/gtest.h>

#include "capture/tile_frame_records.h"

namespace velmor {
namespace {

// Bytes cover the longer of 50 ms and one round trip: 2,500,000 * 0.05 = 125,000, and a 200 ms
// round trip gives 500,000. 1 Mbit/s gives 6,250, raised to 64 KiB. Nothing measured gives 256
// KiB, and 1 Gbit/s is capped at kMostBytes.
TEST(LinkFrameBytesTest, AFrameTakesTheLinkFiftyMillisecondsOrOneRoundTrip) {
    constexpr size_t kMost = TileFrameRecords::kMostBytes;
    const struct {
        uint32_t bytesPerSecond;
        float baselineRttMs;
        size_t expected;
        const char* link;
    } cases[] = {
        {0, 0, 256 * 1024, "nothing measured yet"},
        {2'500'000, 0, 125'000, "20 Mbit/s"},
        {2'500'000, 2, 125'000, "20 Mbit/s, a short round trip"},
        {2'500'000, 200, 500'000, "20 Mbit/s, 200 ms away"},
        {125'000, 0, 64 * 1024, "1 Mbit/s: never below 64 KiB"},
        {125'000'000, 0, kMost, "1 Gbit/s: never above the frame's bound"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkFrameBytes(c.bytesPerSecond, c.baselineRttMs), c.expected) << c.link;
    }
}

}  // namespace
}  // namespace velmor
