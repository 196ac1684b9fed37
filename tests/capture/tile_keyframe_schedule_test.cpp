#include "capture/tile_keyframe_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture/time_units.h"
#include "protocol/input_packet.h"

namespace velmor {
namespace {

// What viewers asked for between two of the encoder's turns is served by one repair:
// from the oldest frame any of them named, or from the start when one could not name
// one. A repeat of a whole picture's request just after it went out is taken as
// answered by it; a request that names a frame never is, nor by a repair from a frame.
TEST(TileKeyframeScheduleTest, RequestsBetweenTwoTurnsAreServedFromTheOldestFrameNamed) {
    constexpr int64_t kLater = 50 * kNsPerMs;  // within the repeat window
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
        {"a repeat of the whole picture's request",
         {kNoFrameIntact},
         {kNoFrameIntact},
         0,
         kNothing},
        {"a named frame after the whole picture", {kNoFrameIntact}, {50}, 0, 50},
        {"the whole picture after a named frame", {50}, {kNoFrameIntact}, 50, 0},
    };
    for (const auto& c : cases) {
        TileKeyframeSchedule schedule;
        for (const uint64_t intactThrough : c.first) {
            schedule.RequestFromViewer(0, intactThrough);
        }
        EXPECT_EQ(schedule.PictureOwed(), c.firstRepair.has_value()) << c.name;
        EXPECT_EQ(schedule.TakePictureOwed(0), c.firstRepair) << c.name;
        for (const uint64_t intactThrough : c.second) {
            schedule.RequestFromViewer(kLater, intactThrough);
        }
        EXPECT_EQ(schedule.TakePictureOwed(kLater), c.secondRepair) << c.name;
    }
}

TEST(TileKeyframeScheduleTest, AWholeTileKeyframeServesEveryRequest) {
    TileKeyframeSchedule schedule;
    schedule.RequestFromViewer(0, 17);
    ASSERT_TRUE(schedule.Due());
    schedule.NoteTileKeyframeSent(0);
    EXPECT_FALSE(schedule.PictureOwed());
    EXPECT_EQ(schedule.TakePictureOwed(0), std::nullopt);
    EXPECT_FALSE(schedule.Due());
}

}  // namespace
}  // namespace velmor
