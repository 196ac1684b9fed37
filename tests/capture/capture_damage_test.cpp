#include "capture/capture_damage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/capture/capture_session_fixture.h"

namespace velmor {
namespace {

using platform::MakeSolidFrame;
using test::FrameWithPixel;

class CaptureDamageTest : public ::testing::Test {
  protected:
    // Shows a picture of the 128x64 grid (4 x 2 tiles) and takes what was published.
    std::vector<DamageRect> Show(const platform::ScreenFrame& frame, uint32_t columns = 4,
                                 uint32_t rows = 2) {
        damage_.FindAndPublish(frame.Data(), static_cast<uint64_t>(frame.stride),
                               static_cast<uint32_t>(frame.width),
                               static_cast<uint32_t>(frame.height), columns, rows);
        std::vector<DamageRect> rects;
        whole_ = damage_.Take(rects);
        return rects;
    }

    CaptureDamage damage_;
    bool whole_ = false;
};

TEST_F(CaptureDamageTest, FirstPictureDamagesAllThenOnlyChangedTiles) {
    EXPECT_TRUE(Show(MakeSolidFrame(128, 64, 0xFF336699)).empty());
    EXPECT_TRUE(whole_);

    const auto rects = Show(FrameWithPixel(128, 64, 0xFF336699, 100, 40, 0xFF000000));
    EXPECT_FALSE(whole_);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 96);
    EXPECT_EQ(rects[0].top, 32);
    EXPECT_EQ(rects[0].right, 128);
    EXPECT_EQ(rects[0].bottom, 64);

    // The reference follows each picture: the same one again is no damage, the old
    // one back is.
    EXPECT_EQ(Show(FrameWithPixel(128, 64, 0xFF336699, 100, 40, 0xFF000000)).size(), 0u);
    EXPECT_EQ(Show(MakeSolidFrame(128, 64, 0xFF336699)).size(), 1u);
    EXPECT_EQ(Show(MakeSolidFrame(128, 64, 0xFF336699)).size(), 0u);

    // A picture of another size starts over with the whole frame.
    EXPECT_TRUE(Show(MakeSolidFrame(96, 64, 0xFF336699), 3, 2).empty());
    EXPECT_TRUE(whole_);
}

TEST_F(CaptureDamageTest, ChangedTilesArePublishedInRowMajorOrder) {
    Show(MakeSolidFrame(128, 64, 0xFF000000));
    auto changed = FrameWithPixel(128, 64, 0xFF000000, 5, 50, 0xFFFFFFFF);
    auto pixels = std::make_shared<platform::PixelBuffer>(changed.pixels->Size());
    std::memcpy(pixels->Data(), changed.Data(), pixels->Size());
    pixels->Data()[3 * changed.stride + 100 * 4] = 0x7F;   // (100, 3)
    pixels->Data()[31 * changed.stride + 127 * 4] = 0x7F;  // the same tile, its last row
    changed.pixels = pixels;
    const auto rects = Show(changed);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].left, 96);
    EXPECT_EQ(rects[0].top, 0);
    EXPECT_EQ(rects[1].left, 0);
    EXPECT_EQ(rects[1].top, 32);
    // The reference took every changed row, the tile's last one included.
    EXPECT_TRUE(Show(changed).empty());
}

TEST_F(CaptureDamageTest, NarrowLastColumnIsComparedOnlyWhereItHasPixels) {
    Show(MakeSolidFrame(1366, 768, 0xFF000000), 43, 24);
    const auto rects = Show(FrameWithPixel(1366, 768, 0xFF000000, 1365, 767, 0xFFFFFFFF), 43, 24);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 1344);
    EXPECT_EQ(rects[0].right, 1366);
    EXPECT_EQ(rects[0].bottom, 768);
}

TEST_F(CaptureDamageTest, TooMuchPendingDamageCountsAsTheWholeFrame) {
    const struct {
        size_t pending, added;
        bool whole;
        size_t left;
    } cases[] = {{4000, 96, false, 4096}, {4000, 97, true, 0}};
    std::vector<DamageRect> rects;
    for (const auto& c : cases) {
        damage_.Take(rects);
        damage_.Publish(std::vector<DamageRect>(c.pending, DamageRect{0, 0, 32, 32}));
        damage_.Publish(std::vector<DamageRect>(c.added, DamageRect{32, 0, 64, 32}));
        EXPECT_EQ(damage_.Take(rects), c.whole);
        EXPECT_EQ(rects.size(), c.left);
    }
    // A reset drops what was published.
    damage_.Publish(std::vector<DamageRect>(3, DamageRect{0, 0, 32, 32}));
    damage_.MarkWholeFrame();
    EXPECT_TRUE(damage_.Take(rects));
    EXPECT_TRUE(rects.empty());
}

// The encoder may take damage while it still holds an older picture than the one the
// damage was found in: what belongs to the newer picture waits for the take that
// compares it, or the changed tiles would be compared too early, found unchanged and
// never looked at again.
TEST_F(CaptureDamageTest, DamageOfANewerPictureWaitsForTheTakeThatComparesIt) {
    std::vector<DamageRect> rects;
    damage_.Take(rects);
    damage_.Publish(std::vector<DamageRect>{{0, 0, 32, 32}}, 4);
    damage_.Publish(std::vector<DamageRect>{{32, 0, 64, 32}}, 5);
    EXPECT_FALSE(damage_.Take(rects, nullptr, 4));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_FALSE(damage_.Take(rects, nullptr, 4));
    EXPECT_TRUE(rects.empty());
    EXPECT_FALSE(damage_.Take(rects, nullptr, 5));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 32);

    // A whole frame owed to picture 7 also makes the take of picture 6 whole, and is
    // still owed when picture 7 is taken; what picture 8 changed is kept beside it.
    damage_.MarkWholeFrame(7);
    damage_.Publish(std::vector<DamageRect>{{0, 32, 32, 64}}, 7);
    damage_.Publish(std::vector<DamageRect>{{32, 32, 64, 64}}, 8);
    EXPECT_TRUE(damage_.Take(rects, nullptr, 6));
    EXPECT_TRUE(damage_.Take(rects, nullptr, 7));
    EXPECT_FALSE(damage_.Take(rects, nullptr, 8));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 32);
    EXPECT_EQ(rects[0].top, 32);
}

}  // namespace
}  // namespace velmor
