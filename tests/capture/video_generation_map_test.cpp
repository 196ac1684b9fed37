/*
 * Checks VideoGenerationMap, which pairs presentation times with generations and hands each one
 * back once. Also checks AccessUnitQueue, which holds ready units, drops the oldest when full and
 * keeps a drop flag until it is read.
 */
#include <gtest/gtest.h>

#include "capture/access_unit_queue.h"
#include "capture/video_generation_map.h"

namespace velmor {
namespace {

TEST(VideoGenerationMapTest, ResolvesExactTimesOutOfOrderThenFallsBackToOldest) {
    VideoGenerationMap map;
    map.Append(100, 1);
    map.Append(200, 2);
    map.Append(300, 3);
    map.Append(400, 4);
    EXPECT_EQ(map.Size(), 4u);
    EXPECT_EQ(map.Resolve(300, true), 3u);
    // A time that is not present still takes the oldest entry and counts as a fallback. Only an
    // empty map counts as a miss, and it returns 0.
    EXPECT_EQ(map.Resolve(999, true), 1u);   // not found: the oldest answers
    EXPECT_EQ(map.Resolve(400, false), 2u);  // not exact: the oldest answers
    EXPECT_EQ(map.Resolve(400, true), 4u);
    EXPECT_EQ(map.Resolve(400, true), 0u);  // empty
    const auto counters = map.GetCounters();
    EXPECT_EQ(counters.exactMatches, 2u);
    EXPECT_EQ(counters.fallbacks, 2u);
    EXPECT_EQ(counters.misses, 1u);
    EXPECT_EQ(counters.dropped, 0u);
}

TEST(VideoGenerationMapTest, KeepsAtMostSixteenAndClearZeroesCounters) {
    VideoGenerationMap map;
    for (uint64_t i = 1; i <= 20; ++i) {
        map.Append(static_cast<int64_t>(i) * 10, i);
    }
    EXPECT_EQ(map.Size(), 16u);
    EXPECT_EQ(map.GetCounters().dropped, 4u);
    // The first four entries were dropped, so the oldest left is generation 5.
    EXPECT_EQ(map.Resolve(0, false), 5u);
    // Equal times resolve in submission order.
    map.Append(7, 100);
    map.Append(7, 101);
    EXPECT_EQ(map.Resolve(7, true), 100u);
    EXPECT_EQ(map.Resolve(7, true), 101u);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    const auto counters = map.GetCounters();
    EXPECT_EQ(counters.dropped + counters.fallbacks + counters.exactMatches + counters.misses, 0u);
}

ReadyAu Unit(uint64_t generation) {
    // Each unit is a four-byte start code plus one byte. Only generation 1 is a keyframe, and pts
    // is ten times the generation.
    return ReadyAu{{0, 0, 0, 1, static_cast<uint8_t>(generation)},
                   generation == 1,
                   static_cast<int64_t>(generation) * 10,
                   generation};
}

TEST(AccessUnitQueueTest, OverflowDropsTheOldestAndRaisesTheDropFlagOnce) {
    AccessUnitQueue queue;
    for (uint64_t generation = 1; generation <= 9; ++generation) {
        queue.Publish(Unit(generation));
    }
    // With room for eight units, the ninth publish drops generation 1 and sets the flag. Reading
    // the flag clears it.
    EXPECT_EQ(queue.Size(), 8u);
    EXPECT_TRUE(queue.ConsumeDropFlag());
    EXPECT_FALSE(queue.ConsumeDropFlag());
    for (uint64_t generation = 2; generation <= 9; ++generation) {
        const auto unit = queue.PopOldest();
        ASSERT_TRUE(unit.has_value());
        EXPECT_EQ(unit->generation, generation);
        EXPECT_EQ(unit->pts, static_cast<int64_t>(generation) * 10);
    }
    EXPECT_FALSE(queue.PopOldest().has_value());
}

TEST(AccessUnitQueueTest, EmptyUnitsAreIgnoredAndClearKeepsTheDropFlag) {
    AccessUnitQueue queue;
    // A default ReadyAu has no bytes and is not queued.
    queue.Publish(ReadyAu{});
    EXPECT_EQ(queue.Size(), 0u);
    queue.Publish(Unit(1));
    queue.SetDropFlag();
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
    // Clear empties the queue but keeps the drop flag set.
    EXPECT_TRUE(queue.ConsumeDropFlag());
}

}  // namespace
}  // namespace velmor
