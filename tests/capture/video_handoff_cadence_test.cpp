#include <gtest/gtest.h>

#include "tests/capture/frame_assembly_fixture.h"
#include "tests/capture/tile_codec_harness.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using codec::test::Cycling;
using codec::test::Noise;
using codec::test::TextLike;
using test::Encoded;

constexpr uint32_t kCadenceBackground = 0xFF3A6EA5u;
// The repainted region: tiles (2,1) to (3,2).
constexpr int kRegionX = 64;
constexpr int kRegionY = 32;
constexpr int kRegionSide = 64;

// An X server delivers a picture only when something changed, so whether a region goes
// to the video plane must follow how often it changes in time, not how many pictures
// came between its changes.
class VideoHandoffCadenceTest : public test::FrameAssemblyFixture {
  protected:
    VideoHandoffCadenceTest() : FrameAssemblyFixture(272, 200, kCadenceBackground) {}

    // A viewer that decodes video, and a settled picture with two colours in every tile.
    bool OpenVideoPlane() {
        HostCaptureSession& s = Session();
        if (!s.HasVideoEncoder()) {
            return false;
        }
        s.NoteViewerVideoSent(9, 4);
        s.OnViewerVideoFeedback(9, Feedback(4));
        desktop_.Paint(0, 0, 272, 200, TextLike());
        EXPECT_TRUE(Encode().sent);
        EXPECT_GT(Settle(), 0);
        EXPECT_TRUE(s.TileVideoBypass());
        return true;
    }

    struct Records {
        int exact = 0;
        int video = 0;
    };
    // Repaints the region `changes` times, `everyMs` apart, each picture captured once,
    // and counts the records of its tiles by plane.
    Records Repaint(int changes, int64_t everyMs) {
        Records records;
        for (int change = 0; change < changes; ++change) {
            clock_.AdvanceMs(everyMs);
            desktop_.Paint(kRegionX, kRegionY, kRegionSide, kRegionSide,
                           Cycling(3 + uint32_t(change % 5)));
            const Encoded e = Encode();
            if (!e.sent) {
                continue;
            }
            for (const test::AppliedRecord& record : viewer_.LastRecords()) {
                const bool inRegion =
                    record.head.x >= kRegionX && record.head.x < kRegionX + kRegionSide &&
                    record.head.y >= kRegionY && record.head.y < kRegionY + kRegionSide;
                switch (ClassOfTileMode(record.head.mode)) {
                    case TileModeClass::Exact:
                        records.exact += inRegion ? 1 : 0;
                        break;
                    case TileModeClass::Video:
                        records.video += inRegion ? 1 : 0;
                        break;
                    case TileModeClass::Context:
                        break;
                }
            }
        }
        return records;
    }
};

TEST_F(VideoHandoffCadenceTest, ChangesAQuarterSecondApartStayExact) {
    VELMOR_SKIP_UNLESS(OpenVideoPlane(), "no video encoder");
    // Nothing else changes on screen, so every one of these pictures follows the last
    // one directly.
    const Records records = Repaint(12, 250);
    EXPECT_EQ(records.video, 0);
    EXPECT_EQ(records.exact, 12 * 4);
}

TEST_F(VideoHandoffCadenceTest, ARegionChangingThirtyTimesASecondGoesToVideo) {
    VELMOR_SKIP_UNLESS(OpenVideoPlane(), "no video encoder");
    const Records records = Repaint(12, 33);
    // The first change of the run travels exact; from the second on the tiles are lent.
    EXPECT_EQ(records.exact, 4);
    EXPECT_GE(records.video, 4);
    for (int column = 2; column <= 3; ++column) {
        for (int row = 1; row <= 2; ++row) {
            EXPECT_NE(Session().Ownership().LoanGenerations()[TileIndex(column, row)], 0u);
        }
    }
}

// A window with a photo in it dragged across the screen, a picture every 33 ms: the
// tiles it moves over change in every picture, all over, and go to the video plane.
TEST_F(VideoHandoffCadenceTest, AWindowDraggedAcrossTheScreenGoesToVideo) {
    VELMOR_SKIP_UNLESS(OpenVideoPlane(), "no video encoder");
    int x = 0;
    int y = 0;
    for (int step = 0; step < 10; ++step) {
        x = 40 + 8 * step;
        y = 40 + 4 * step;
        clock_.AdvanceMs(33);
        desktop_.Fill(0, 0, 272, 200, kCadenceBackground);
        desktop_.Paint(x, y, 96, 64, Noise(5));
        Encode();
    }
    // Tiles (4,3) and (5,3) lie inside the window's last two places.
    ASSERT_EQ(x, 112);
    ASSERT_EQ(y, 76);
    for (const int column : {4, 5}) {
        EXPECT_NE(Session().Ownership().LoanGenerations()[TileIndex(column, 3)], 0u)
            << "tile " << column << ",3";
    }
}

// The same region, once fast and then slowly: after a pause the run starts over, and
// the region's next lone change comes back exact.
TEST_F(VideoHandoffCadenceTest, AfterAPauseALoneChangeReturnsToTheExactPlane) {
    VELMOR_SKIP_UNLESS(OpenVideoPlane(), "no video encoder");
    ASSERT_GE(Repaint(4, 33).video, 4);
    const Records slow = Repaint(3, 400);
    EXPECT_EQ(slow.video, 0);
    EXPECT_GE(slow.exact, 3 * 4);
    EXPECT_EQ(Session().Ownership().LoanGenerations()[TileIndex(2, 1)], 0u);
}

}  // namespace
}  // namespace velmor
