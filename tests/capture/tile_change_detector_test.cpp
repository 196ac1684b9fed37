#include "capture/tile_change_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/capture_damage.h"
#include "capture/capture_geometry.h"
#include "capture/refine_backlog.h"

namespace velmor {
namespace {

constexpr int64_t kIntervalNs = 16'666'667;

// A screen of 4 x 2 tiles, what the viewer holds of it, and the detector between them;
// each capture comes one capture interval after the last and reports the tiles painted.
class TileChangeDetectorTest : public ::testing::Test {
  protected:
    TileChangeDetectorTest() { refine_.FitToGrid(grid_.Tiles()); }

    void Paint(uint32_t index, uint8_t value) {
        const uint32_t x = index % grid_.tileColumns * 32;
        const uint32_t y = index / grid_.tileColumns * 32;
        for (uint32_t row = 0; row < 32; ++row) {
            std::memset(screen_.data() + (size_t(y + row) * grid_.width + x) * 4, value, 32 * 4);
        }
        const DamageRect rect{x, y, x + 32, y + 32};
        damage_.Publish({&rect, 1});
    }
    ChangedTiles Capture() {
        ++generation_;
        nowNs_ += kIntervalNs;
        detector_.TakeDamage(damage_, grid_);
        ChangedTiles changed =
            detector_.Find(screen_.data(), generation_, {nowNs_, kIntervalNs}, grid_,
                           {viewer_.data(), true, valid_}, refine_, generation_);
        detector_.Vote(changed, grid_.Tiles(), 0);
        return changed;
    }
    // The frame had room for the first `room` changed tiles: the viewer holds them now.
    void Send(const ChangedTiles& changed, size_t room) {
        for (size_t position = 0; position < room; ++position) {
            const uint32_t index = changed.tiles[position];
            const uint32_t x = index % grid_.tileColumns * 32;
            const uint32_t y = index / grid_.tileColumns * 32;
            for (uint32_t row = 0; row < 32; ++row) {
                const size_t offset = (size_t(y + row) * grid_.width + x) * 4;
                std::memcpy(viewer_.data() + offset, screen_.data() + offset, 32 * 4);
            }
        }
        detector_.NoteLeft(changed.tiles, room, screen_.data(), grid_);
    }

    const CaptureGeometry grid_ = CaptureGeometry::Of(128, 64);
    std::vector<uint8_t> screen_ = std::vector<uint8_t>(grid_.frameBytes, 0x20);
    std::vector<uint8_t> viewer_ = screen_;
    const std::vector<uint8_t> valid_ = std::vector<uint8_t>(grid_.Tiles(), 1);
    RefineBacklog refine_;
    CaptureDamage damage_;
    TileChangeDetector detector_;
    uint64_t generation_ = 0;
    int64_t nowNs_ = 0;
};

TEST_F(TileChangeDetectorTest, ATileWaitingForRoomIsNotChangedAgainButANewChangeGoesFirst) {
    ASSERT_TRUE(Capture().tiles.empty());
    for (uint32_t index = 0; index < 8; ++index) {
        Paint(index, 0x80);
    }
    const ChangedTiles whole = Capture();
    EXPECT_EQ(whole.tiles, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    Send(whole, 2);

    // Captured again with nothing new: the rest still waits, still a change of one picture.
    const ChangedTiles again = Capture();
    EXPECT_EQ(again.tiles, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(again.votingTiles, 0u);
    for (const uint32_t index : again.tiles) {
        EXPECT_EQ(detector_.Streak(index), 1) << "tile " << index;
        EXPECT_TRUE(detector_.StillWaiting(index)) << "tile " << index;
    }
    Send(again, 2);

    // A tile already sent and one still waiting change: both go before the remainder,
    // and both have changed in captures close together.
    Paint(1, 0x90);
    Paint(6, 0x90);
    const ChangedTiles fresh = Capture();
    EXPECT_EQ(fresh.tiles, (std::vector<uint32_t>{1, 6, 4, 5, 7}));
    EXPECT_EQ(fresh.votingTiles, 2u);
    EXPECT_GE(detector_.Streak(6), 2);
    EXPECT_FALSE(detector_.StillWaiting(6));
    EXPECT_TRUE(detector_.StillWaiting(7));
    Send(fresh, 5);
    EXPECT_TRUE(Capture().tiles.empty()) << "the viewer holds the screen";
}

}  // namespace
}  // namespace velmor
