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
        Paint({index % grid_.tileColumns * 32, index / grid_.tileColumns * 32, 32, 32}, value);
    }
    struct Area {
        uint32_t x, y, w, h;
    };
    void Paint(const Area& area, uint8_t value) {
        for (uint32_t row = area.y; row < area.y + area.h; ++row) {
            std::memset(screen_.data() + (size_t(row) * grid_.width + area.x) * 4, value,
                        area.w * 4);
        }
        const DamageRect rect{area.x, area.y, area.x + area.w, area.y + area.h};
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
    // The frame had room for the first `room` changed tiles: the viewer holds them now,
    // exact or, `approximately`, as a lossy coding leaves them.
    void Send(const ChangedTiles& changed, size_t room, bool approximately = false) {
        for (size_t position = 0; position < room; ++position) {
            const uint32_t index = changed.tiles[position];
            const uint32_t x = index % grid_.tileColumns * 32;
            const uint32_t y = index / grid_.tileColumns * 32;
            const size_t corner = (size_t(y) * grid_.width + x) * 4;
            for (uint32_t row = 0; row < 32; ++row) {
                const size_t offset = corner + size_t(row) * grid_.width * 4;
                std::memcpy(viewer_.data() + offset, screen_.data() + offset, 32 * 4);
                for (uint32_t byte = 0; approximately && byte < 32 * 4; ++byte) {
                    viewer_[offset + byte] ^= 1;
                }
            }
            if (approximately) {
                const int stride = int(grid_.width * 4);
                detector_.NoteApproximated(index, {screen_.data() + corner, stride,
                                                   viewer_.data() + corner, stride, 32 * 4, 32});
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

// A picture put on screen in parts, one capture interval apart, as a client puts a large
// image in several requests: a capture may catch tile 0 half drawn. Finishing it is the
// same change, not motion; changing again what a part already drew is motion. The
// scaled-down capture of a band mixes the row on each side of its edge.
TEST_F(TileChangeDetectorTest, ATilePutOnScreenInPartsIsOneChangeUnlessAPartIsDrawnAgain) {
    enum Sent { kLeftWaiting, kExact, kApproximately };
    struct Step {
        Area area;
        uint8_t value;
        Sent sent;               // whether the frame had room for the tile, and how coded
        int pauseIntervals = 0;  // capture intervals with no change before the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool motion;
    };
    const Area top{0, 0, 32, 14};
    const Area left{0, 0, 16, 32};
    const Area whole{0, 0, 32, 32};
    const std::vector<Case> cases = {
        {"top rows, then the rest", {{top, 0x80, kExact}, {{0, 14, 32, 18}, 0x80, kExact}}, false},
        {"an edge row mixed into both bands",
         {{top, 0x80, kExact}, {{0, 13, 32, 19}, 0x90, kExact}},
         false},
        {"three bands",
         {{{0, 0, 32, 10}, 0x80, kExact},
          {{0, 10, 32, 10}, 0x80, kExact},
          {{0, 20, 32, 12}, 0x80, kExact}},
         false},
        {"left columns, then the rest",
         {{left, 0x80, kExact}, {{16, 0, 16, 32}, 0x80, kExact}},
         false},
        {"top rows left waiting, then the rest",
         {{top, 0x80, kLeftWaiting}, {{0, 14, 32, 18}, 0x80, kLeftWaiting}},
         false},
        // A picture sent as a lossy coding leaves it, and not refined yet when the parts of
        // the next come: the viewer's copy differs from the screen in every line.
        {"a change sent approximately, a pause, then top rows and the rest",
         {{whole, 0x40, kApproximately}, {top, 0x80, kExact, 10}, {{0, 14, 32, 18}, 0x80, kExact}},
         false},
        {"a change sent approximately, a pause, then top rows drawn twice",
         {{whole, 0x40, kApproximately}, {top, 0x80, kExact, 10}, {top, 0x90, kExact}},
         true},
        // Small frames: an earlier picture never went out before the parts came.
        {"a change left waiting, a pause, then top rows and the rest",
         {{whole, 0x40, kLeftWaiting}, {top, 0x80, kExact, 10}, {{0, 14, 32, 18}, 0x80, kExact}},
         false},
        {"a change left waiting, a pause, then parts left waiting too",
         {{whole, 0x40, kLeftWaiting},
          {top, 0x80, kLeftWaiting, 10},
          {{0, 14, 32, 18}, 0x80, kLeftWaiting}},
         false},
        {"a change left waiting, a pause, then top rows drawn twice",
         {{whole, 0x40, kLeftWaiting}, {top, 0x80, kLeftWaiting, 10}, {top, 0x90, kLeftWaiting}},
         true},
        {"the whole tile twice", {{whole, 0x80, kExact}, {whole, 0x90, kExact}}, true},
        {"the whole tile twice, left waiting",
         {{whole, 0x80, kLeftWaiting}, {whole, 0x90, kLeftWaiting}},
         true},
        {"top rows, then the whole tile", {{top, 0x80, kExact}, {whole, 0x90, kExact}}, true},
        {"the same rows again",
         {{{0, 8, 32, 16}, 0x80, kExact}, {{0, 8, 32, 16}, 0x90, kExact}},
         true},
        {"in two bands, then a band drawn again",
         {{top, 0x80, kExact}, {{0, 14, 32, 18}, 0x80, kExact}, {top, 0x90, kExact}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pause first: every case starts a run of its own on a screen the viewer holds.
        nowNs_ += 10 * kIntervalNs;
        Paint(whole, 0x20);
        const ChangedTiles restored = Capture();
        Send(restored, restored.tiles.size());
        nowNs_ += 10 * kIntervalNs;
        for (const Step& step : c.steps) {
            nowNs_ += step.pauseIntervals * kIntervalNs;
            Paint(step.area, step.value);
            const ChangedTiles changed = Capture();
            ASSERT_FALSE(changed.tiles.empty());
            ASSERT_EQ(changed.tiles.front(), 0u);
            Send(changed, step.sent == kLeftWaiting ? 0 : changed.tiles.size(),
                 step.sent == kApproximately);
            if (step.sent == kApproximately) {
                // The capture after it finds the tile as it was coded: nothing to send.
                ASSERT_TRUE(Capture().tiles.empty());
            }
        }
        EXPECT_EQ(detector_.Streak(0) >= 2, c.motion) << "streak " << detector_.Streak(0);
    }
}

}  // namespace
}  // namespace velmor
