#include "capture/tile_keyframe_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "protocol/input_packet.h"

namespace velmor {
namespace {

// What viewers asked for between two of the encoder's turns is served by one repair:
// from the oldest frame any of them named, or from the start when one could not name
// one. A request after a repair went out is never taken as answered by it: what the
// viewer lost since (the repair's own refinement, say) is what it asks for.
TEST(TileKeyframeScheduleTest, RequestsBetweenTwoTurnsAreServedFromTheOldestFrameNamed) {
    constexpr std::optional<uint64_t> kNothing;
    const struct {
        const char* name;
        // Requests before the first turn, and between the first and the second.
        std::vector<uint64_t> first;
        std::vector<uint64_t> second;
        std::optional<uint64_t> firstRepair;
        std::optional<uint64_t> secondRepair;
    } cases[] = {
        {"nobody asked", {}, {}, kNothing, kNothing},
        {"the oldest frame named", {40, 25, 31}, {}, 25, kNothing},
        {"one could not name a frame", {30, kNoFrameIntact, 12}, {}, 0, kNothing},
        {"the whole picture again just after it", {kNoFrameIntact}, {kNoFrameIntact}, 0, 0},
        {"a named frame after the whole picture", {kNoFrameIntact}, {50}, 0, 50},
        {"the whole picture after a named frame", {50}, {kNoFrameIntact}, 50, 0},
    };
    for (const auto& c : cases) {
        TileKeyframeSchedule schedule;
        for (const uint64_t intactThrough : c.first) {
            schedule.RequestFromViewer(intactThrough);
        }
        EXPECT_EQ(schedule.PictureOwed(), c.firstRepair.has_value()) << c.name;
        EXPECT_EQ(schedule.TakePictureOwed(), c.firstRepair) << c.name;
        for (const uint64_t intactThrough : c.second) {
            schedule.RequestFromViewer(intactThrough);
        }
        EXPECT_EQ(schedule.TakePictureOwed(), c.secondRepair) << c.name;
    }
}

TEST(TileKeyframeScheduleTest, AWholeTileKeyframeServesEveryRequest) {
    TileKeyframeSchedule schedule;
    schedule.RequestFromViewer(17);
    ASSERT_TRUE(schedule.Due());
    schedule.NoteTileKeyframeSent();
    EXPECT_FALSE(schedule.PictureOwed());
    EXPECT_EQ(schedule.TakePictureOwed(), std::nullopt);
    EXPECT_FALSE(schedule.Due());
}

}  // namespace
}  // namespace velmor
