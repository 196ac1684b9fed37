#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "codec/pixel_converters.h"
#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/scripted_desktop.h"
#include "tests/capture/tile_codec_harness.h"

namespace velmor {
namespace {

using codec::test::Content;
using codec::test::Cycling;
using codec::test::Flat;
using codec::test::Gradient;
using codec::test::Noise;
using codec::test::TextLike;

constexpr int32_t kDetectionWidth = 272;   // 9 columns, the last 16 pixels wide
constexpr int32_t kDetectionHeight = 200;  // 7 rows, the last 8 pixels high

// A scripted desktop: a plain background whose tiles the tests repaint.
class Desktop : public test::ScriptedDesktop {
  public:
    Desktop() : ScriptedDesktop(kDetectionWidth, kDetectionHeight, 0xFF3A6EA5u) {}
    void PaintTile(int column, int row, const Content& content) {
        Paint(column * 32, row * 32, 32, 32, content);
    }
};

struct TileFrameResult {
    std::vector<TileMode> modes;
    FrameBudget budget;
    TileCodingTotals totals;
    ChangedTiles changed;
};

class TileChangeDetectionTest : public test::CaptureSessionFixture {
  protected:
    TileChangeDetectionTest() : CaptureSessionFixture({0, 0, kDetectionWidth, kDetectionHeight}) {}

    // A deposited picture, claimed as the encode thread claims it: under slotMutex_, which
    // outlives the claim (members end in reverse order).
    struct Claim {
        std::unique_lock<Mutex> lock;
        FrameIntake::ClaimedSlot slot;
    };
    Claim Deposit(const Desktop& desktop, const platform::PixelRegion* changed = nullptr) {
        Show(changed != nullptr ? desktop.Frame(*changed) : desktop.Frame());
        auto lock = Session().LockFrame();
        FrameIntake::ClaimedSlot slot = Session().ClaimNewestReadySlot();
        EXPECT_TRUE(slot) << "no slot filled";
        return {std::move(lock), std::move(slot)};
    }

    // A tile keyframe, decoded into the viewer's picture.
    FrameKind Keyframe(const Desktop& desktop) {
        const Claim claim = Deposit(desktop);
        FrameKind kind = FrameKind::Tiles;
        int32_t records = 0;
        if (!claim.slot) {
            return kind;
        }
        EXPECT_TRUE(Session().EncodeTileKeyframe(*claim.slot, false, kind, records));
        const std::vector<uint8_t>& payload = Session().Records().Buffer();
        viewer_.width = kDetectionWidth;
        viewer_.height = kDetectionHeight;
        viewer_.pixels.assign(size_t(kDetectionWidth) * kDetectionHeight * 4, 0);
        if (kind == FrameKind::LowBandwidthKeyframe) {
            std::vector<uint8_t> half(size_t(kDetectionWidth / 2) * (kDetectionHeight / 2) * 4);
            Yuv420ToRgb(payload.data(), kDetectionWidth / 2, kDetectionHeight / 2, half.data(),
                        kDetectionWidth / 2 * 4);
            Upsample2xRgba(half.data(), kDetectionWidth / 2, kDetectionHeight / 2,
                           viewer_.pixels.data(), kDetectionWidth, kDetectionHeight);
        } else {
            viewer_.pixels = payload;
        }
        return kind;
    }

    // One tile frame through detection and coding, its records painted on the viewer.
    TileFrameResult TileFrame(const Desktop& desktop,
                              const platform::PixelRegion* changed = nullptr) {
        const Claim claim = Deposit(desktop, changed);
        TileFrameResult result;
        if (!claim.slot) {
            return result;
        }
        HostCaptureSession& s = Session();
        s.DrainDirtyRects();
        s.Records().Clear();
        result.changed = s.FindChangedTiles(*claim.slot);
        s.VoteOnChangedTiles(result.changed);
        result.budget = s.ComputeFrameBudget(result.changed, false);
        result.totals = s.CodeChangedTiles(*claim.slot, result.changed, result.budget.bytes, false);
        result.modes =
            test::DeliverRecords(viewer_, s.Records().Buffer(), result.changed.generation);
        return result;
    }

    // The viewer's picture of a tile equals the host's reference (alpha aside).
    bool ViewerMatchesReference(int column, int row) {
        const std::vector<uint8_t>& reference = Session().Reference().Picture();
        for (int y = row * 32; y < std::min(kDetectionHeight, row * 32 + 32); ++y) {
            for (int x = column * 32; x < std::min(kDetectionWidth, column * 32 + 32); ++x) {
                const size_t at = (size_t(y) * kDetectionWidth + x) * 4;
                if (std::memcmp(&viewer_.pixels[at], &reference[at], 3) != 0) {
                    return false;
                }
            }
        }
        return true;
    }

    // The tiles where the desktop differs from the host's reference, by a comparison of
    // every pixel.
    std::vector<uint32_t> TilesDifferingFromReference(const Desktop& desktop) {
        const std::vector<uint8_t>& reference = Session().Reference().Picture();
        const std::vector<uint8_t>& pixels = desktop.Pixels();
        std::vector<uint32_t> tiles;
        const CaptureGeometry grid = Session().Geometry();
        for (uint32_t index = 0; index < grid.Tiles(); ++index) {
            const int x0 = int(index % grid.tileColumns) * 32;
            const int y0 = int(index / grid.tileColumns) * 32;
            bool differs = false;
            for (int y = y0; y < std::min(kDetectionHeight, y0 + 32) && !differs; ++y) {
                for (int x = x0; x < std::min(kDetectionWidth, x0 + 32) && !differs; ++x) {
                    const size_t at = (size_t(y) * kDetectionWidth + x) * 4;
                    differs = std::memcmp(&pixels[at], &reference[at], 3) != 0;
                }
            }
            if (differs) {
                tiles.push_back(index);
            }
        }
        return tiles;
    }

    // The keyframe and the frames that follow it until nothing is left to send (solid
    // tiles wait out their hold).
    void StartFrom(const Desktop& desktop) {
        Keyframe(desktop);
        TileFrame(desktop);
        clock_.AdvanceMs(150);
        TileFrame(desktop);
        ASSERT_TRUE(TileFrame(desktop).modes.empty());
    }

    test::ViewerPicture viewer_;
};

TEST_F(TileChangeDetectionTest, FirstKeyframeIsHalfSizeAndLeavesEveryTileOwed) {
    Desktop desktop;
    desktop.PaintTile(2, 2, TextLike());
    EXPECT_EQ(Keyframe(desktop), FrameKind::LowBandwidthKeyframe);
    EXPECT_EQ(Session().Records().Size(),
              LowBandwidthKeyframeBytes(kDetectionWidth, kDetectionHeight));
    EXPECT_EQ(viewer_.pixels, Session().Reference().Picture());
    EXPECT_EQ(Session().Refine().Pending(), 63);
    EXPECT_FALSE(Session().TileKeyframes().Owed());
    EXPECT_TRUE(Session().TileKeyframes().Delivered());
    EXPECT_TRUE(log_.WaitFor("plane ownership reset to overlay for all 63 tiles"));
    EXPECT_TRUE(log_.WaitFor("mode=lowbw-yuv420)"));
}

TEST_F(TileChangeDetectionTest, PictureChangesTakeTheirModesAndDecodeToTheReference) {
    Desktop desktop;
    StartFrom(desktop);
    struct Step {
        const char* name;
        void (*change)(Desktop&);
        int column, row;
        TileMode mode;
    };
    const Step steps[] = {
        {"one pixel", [](Desktop& d) { d.Paint(100, 100, 1, 1, Flat(0xFFFFFFFFu)); }, 3, 3,
         TileMode::TwoColour},
        {"text on a page", [](Desktop& d) { d.PaintTile(4, 3, TextLike()); }, 4, 3,
         TileMode::TwoColour},
        {"a photo in the middle", [](Desktop& d) { d.PaintTile(5, 3, Gradient(5)); }, 5, 3,
         TileMode::YuvResidual},
        {"noise on the narrow last column", [](Desktop& d) { d.PaintTile(8, 3, Noise(2)); }, 8, 3,
         TileMode::Dpcm},
        {"a ten-colour icon at the top", [](Desktop& d) { d.PaintTile(1, 0, Cycling(10)); }, 1, 0,
         TileMode::SixteenColour},
        {"a moving rectangle", [](Desktop& d) { d.Paint(100, 100, 40, 20, Flat(0xFF202020u)); }, 3,
         3, TileMode::TwoColour},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(desktop);
        const TileFrameResult frame = TileFrame(desktop);
        ASSERT_FALSE(frame.modes.empty());
        EXPECT_EQ(frame.modes.front(), step.mode);
        EXPECT_EQ(frame.budget.bytes, 131072u);
        EXPECT_TRUE(ViewerMatchesReference(step.column, step.row));
    }
}

// The screen source's report of what changed limits the comparison to its tiles, yet
// every frame finds exactly the tiles a comparison of every pixel finds: scattered
// changes across tile edges, reports naming more than changed, a large change compared
// whole, and an unchanged picture that finds nothing.
TEST_F(TileChangeDetectionTest, ReportedDamageFindsTheTilesAFullComparisonFinds) {
    Desktop desktop;
    desktop.Paint(0, 0, kDetectionWidth, kDetectionHeight, TextLike());
    StartFrom(desktop);
    std::mt19937 random(5);
    for (int frame = 0; frame < 48; ++frame) {
        SCOPED_TRACE(frame);
        platform::PixelRegion changed;
        const int changes = frame % 12 == 11 ? 0 : 1 + int(random() % 6);
        for (int change = 0; change < changes; ++change) {
            const int x = int(random() % kDetectionWidth);
            const int y = int(random() % kDetectionHeight);
            const int w = frame % 12 == 5 ? 200 : 1 + int(random() % 70);
            const int h = frame % 12 == 5 ? 150 : 1 + int(random() % 50);
            // Three colours with sharp edges: every tile stays exact, even in a large change.
            const int phase = int(random() % 3);
            desktop.Paint(x, y, w, h, [phase](int px, int py) {
                constexpr uint32_t kColours[] = {0xFF102030u, 0xFFE8E8E8u, 0xFF3080F0u};
                return kColours[(px / 2 + py / 3 + phase) % 3];
            });
            changed.Add(
                {x, y, std::min(x + w, kDetectionWidth), std::min(y + h, kDetectionHeight)});
        }
        if (frame % 4 == 0) {
            changed.Add({150, 90, 220, 140});  // redrawn with the pixels it had
        }
        ASSERT_EQ(Session().Refine().Pending(), 0);
        const std::vector<uint32_t> expected = TilesDifferingFromReference(desktop);
        TileFrameResult result = TileFrame(desktop, &changed);
        std::sort(result.changed.tiles.begin(), result.changed.tiles.end());
        EXPECT_EQ(result.changed.tiles, expected);
        EXPECT_TRUE(TilesDifferingFromReference(desktop).empty());
    }
}

TEST_F(TileChangeDetectionTest, NewSolidColourWaitsUntilItHasLasted) {
    Desktop desktop;
    StartFrom(desktop);
    desktop.PaintTile(3, 3, Flat(0xFF00FF00u));
    EXPECT_TRUE(TileFrame(desktop).modes.empty());  // held
    clock_.AdvanceMs(149);
    EXPECT_TRUE(TileFrame(desktop).modes.empty());
    clock_.AdvanceMs(1);
    EXPECT_EQ(TileFrame(desktop).modes, std::vector<TileMode>{TileMode::Solid});
    EXPECT_TRUE(ViewerMatchesReference(3, 3));
    EXPECT_TRUE(TileFrame(desktop).modes.empty());  // nothing left to send
}

TEST_F(TileChangeDetectionTest, FullChangeVotesDenseAndStaysDecodable) {
    Desktop desktop;
    StartFrom(desktop);
    const int32_t churnBefore = Session().ChangeDetection().Runs().churnRun;
    desktop.Paint(0, 0, kDetectionWidth, kDetectionHeight, Gradient(3));
    const TileFrameResult frame = TileFrame(desktop);
    EXPECT_EQ(frame.changed.tiles.size(), 63u);
    EXPECT_EQ(Session().ChangeDetection().Runs().churnRun, churnBefore + 1);
    EXPECT_EQ(frame.modes.size(), frame.totals.records);
}

TEST_F(TileChangeDetectionTest, AllZeroTileWithoutReferenceIsRefusedAndKeptSuspect) {
    Desktop desktop;
    StartFrom(desktop);
    HostCaptureSession& s = Session();
    // A tile of a new colour is held until the colour has lasted: the viewer has no valid
    // copy of it.
    desktop.PaintTile(3, 3, Flat(0xFF2060A0));
    ASSERT_TRUE(TileFrame(desktop).modes.empty());
    ASSERT_FALSE(s.Reference().IsValid(3 * 9 + 3));
    desktop.PaintTile(3, 3, Flat(0));
    const TileFrameResult frame = TileFrame(desktop);
    EXPECT_TRUE(frame.modes.empty());
    EXPECT_EQ(frame.totals.deferred, 1u);
    const std::span<const int32_t> deferred = s.Deferrals().Exact();
    EXPECT_EQ(std::vector(deferred.begin(), deferred.end()), std::vector<int32_t>{3 * 9 + 3});
    EXPECT_TRUE(s.TileIsSuspect(3, 3));
    EXPECT_TRUE(
        log_.WaitFor("[SOLID-BLACK] refused tile (96,96) 32x32 row=3: all-zero tile with "
                     "no prevBits_ reference"));
}

TEST_F(TileChangeDetectionTest, ThirtyTwoTilesTurningBlackAreAReadbackFault) {
    for (const int flipped : {31, 32}) {
        SCOPED_TRACE(flipped);
        SetUp();
        Desktop desktop;
        StartFrom(desktop);
        for (int tile = 0; tile < flipped; ++tile) {
            desktop.PaintTile(tile % 9, tile / 9, Flat(0));
        }
        const TileFrameResult frame = TileFrame(desktop);
        EXPECT_EQ(frame.changed.readbackFault, flipped == 32);
        EXPECT_EQ(frame.totals.deferred, flipped == 32 ? 32u : 0u);
        // Full black tiles wait out the solid hold; the narrow last column goes at once.
        EXPECT_EQ(frame.totals.records, flipped == 32 ? 0u : 3u);
        TearDown();
    }
}

TEST_F(TileChangeDetectionTest, BandedPictureIsRefusedEightTimesThenSent) {
    Desktop desktop;
    desktop.Paint(0, 150, kDetectionWidth, 50, Flat(0));  // 50 of 200 rows all zero
    for (int attempt = 1; attempt <= 8; ++attempt) {
        const Claim claim = Deposit(desktop);
        ASSERT_TRUE(claim.slot);
        FrameKind kind;
        int32_t records = 0;
        EXPECT_FALSE(Session().EncodeTileKeyframe(*claim.slot, false, kind, records)) << attempt;
        EXPECT_TRUE(Session().TileKeyframes().Owed());
    }
    EXPECT_TRUE(
        log_.WaitFor("keyframe refused against a banded readback (50 all-zero rows of 200)"));
    EXPECT_EQ(Keyframe(desktop), FrameKind::LowBandwidthKeyframe);
    // The count starts over once a keyframe went out: the next banded picture is refused.
    const Claim claim = Deposit(desktop);
    ASSERT_TRUE(claim.slot);
    FrameKind kind;
    int32_t records = 0;
    EXPECT_FALSE(Session().EncodeTileKeyframe(*claim.slot, false, kind, records));
}

TEST_F(TileChangeDetectionTest, VideoPlaneKeyframesAnnounceThePlaneWithoutPixels) {
    Desktop desktop;
    StartFrom(desktop);
    HostCaptureSession& s = Session();
    const auto lock = s.LockFrame();
    const uint64_t sequence = s.FrameSequence();
    FrameHeader header;
    s.EncodeVideoPlaneKeyframe(7, false, header);
    EXPECT_EQ(header.kind, FrameKind::VideoPlaneKeyframe);
    EXPECT_EQ(header.keyframe, 1);
    EXPECT_EQ(header.rawSize, 0u);
    EXPECT_EQ(header.frameSequence, sequence + 1);
    EXPECT_TRUE(s.Records().Empty());
    const int32_t backlog = s.Refine().Pending();  // tiles still exact keep their marks

    s.EncodeVideoPlaneKeyframe(8, true, header);
    EXPECT_EQ(header.kind, FrameKind::FullFrameHevcKeyframe);
    EXPECT_EQ(s.Refine().Pending(), 0);
    const auto loans = s.Ownership().LoanGenerations();
    EXPECT_TRUE(std::all_of(loans.begin(), loans.end(), [](uint64_t g) { return g == 8; }));
    // With no exact tile left, a hybrid keyframe owes every tile an exact copy.
    s.EncodeVideoPlaneKeyframe(9, false, header);
    EXPECT_EQ(s.Refine().Pending(), 63);
    EXPECT_LE(backlog, 63);
    EXPECT_TRUE(
        log_.WaitFor("HostCaptureSession: hybrid video-plane keyframe (272x200) opened; "
                     "refine backlog=63"));
}

// A bright photo with a camera's grain, swapped for another: soft tiles go out as a
// residual against the photo before, which leaves the reference close to the screen but
// not equal, and clipped colours keep such a residual from ever converging. Nothing on the
// screen changes after the swap, so nothing is found changed and nothing sent: found
// again in every frame, 17 such tiles looked like motion for ever and the refinement,
// which waits for the motion to stop, never sent the exact copy. A real change to one of
// them is still found.
TEST_F(TileChangeDetectionTest, AStillPhotoCodedApproximatelyIsNotFoundChangedAgain) {
    const auto photo = [](uint32_t seed) -> Content {
        return [seed](int x, int y) {
            std::mt19937 grain(seed * 1000003u + uint32_t(y * kDetectionWidth + x));
            const auto channel = [&](int level) {
                return uint32_t(std::clamp(level + int(grain() % 13) - 6, 0, 255));
            };
            return 0xFF000000u | channel(240 + (x + y) / 8) << 16 | channel(240 + y / 8) << 8 |
                   channel(240 + x / 8);
        };
    };
    Desktop desktop;
    desktop.Paint(0, 0, kDetectionWidth, kDetectionHeight, photo(1));
    StartFrom(desktop);
    desktop.Paint(0, 0, kDetectionWidth, kDetectionHeight, photo(2));
    const TileFrameResult swap = TileFrame(desktop);
    ASSERT_GE(std::count(swap.modes.begin(), swap.modes.end(), TileMode::YuvResidual), 17)
        << "the fixture no longer codes the swap approximately";
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        clock_.AdvanceMs(100);
        const TileFrameResult still = TileFrame(desktop);
        EXPECT_EQ(still.changed.tiles, std::vector<uint32_t>{});
        EXPECT_TRUE(still.modes.empty());
    }
    EXPECT_GT(Session().Refine().Pending(), 0) << "the exact copies are no longer owed";
    desktop.Paint(0, 0, kDetectionWidth, kDetectionHeight, photo(3));
    EXPECT_EQ(TileFrame(desktop).changed.tiles.size(), swap.changed.tiles.size());
}

}  // namespace
}  // namespace velmor
