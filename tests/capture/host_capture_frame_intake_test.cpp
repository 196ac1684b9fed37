/*
 * Tests how HostCaptureSession takes in screen pictures, using the CaptureSessionFixture's Show,
 * which runs a picture through intake, damage and encoding, and Redeposit, which places a picture
 * in a slot without feeding the encoder. Results are read back as suspect tiles after
 * DrainDirtyRects, as the slot claimed under LockFrame, as the video unit ring, and as log lines.
 * Slots may be claimed only while the LockFrame guard is held. The pacing tests move the fixture's
 * fake clock between pictures, so which pictures are fed depends on simulated time, not wall time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/capture/capture_session_fixture.h"
#include "tests/support/hang_limit.h"

namespace velmor {
namespace {

using platform::MakeSolidFrame;
using test::FrameWithPixel;
using FrameIntakeTest = test::CaptureSessionFixture;

// Flattens the suspect flags row by row, with columns inner, so a tile's index is row *
// tileColumns + column; on the 4x2 grid of a 128x64 screen, tile (3, 1) is index 7.
std::vector<uint8_t> SuspectMap(HostCaptureSession& session) {
    std::vector<uint8_t> map;
    for (uint32_t row = 0; row < session.Geometry().tileRows; ++row) {
        for (uint32_t column = 0; column < session.Geometry().tileColumns; ++column) {
            map.push_back(
                session.TileIsSuspect(static_cast<int32_t>(column), static_cast<int32_t>(row)));
        }
    }
    return map;
}

// The intake's damage reaches the tile encoder as suspect tiles; what counts as damage
// is CaptureDamage's (capture_damage_test.cpp).
TEST_F(FrameIntakeTest, FirstPictureDamagesAllThenOnlyChangedTiles) {
    // The first picture has nothing to compare with, so all 8 tiles of the 4x2 grid (32-pixel
    // tiles) become suspect.
    Show(MakeSolidFrame(128, 64, 0xFF336699));
    Session().DrainDirtyRects();
    EXPECT_EQ(SuspectMap(Session()), std::vector<uint8_t>(8, 1));
    // Clears every flag so that only the next picture's damage shows.
    for (int32_t row = 0; row < 2; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            Session().ClearTileSuspect(column, row);
        }
    }

    // The changed pixel (100, 40) lies in column 100 / 32 = 3 and row 40 / 32 = 1, which is index
    // 1 * 4 + 3 = 7, the last entry.
    Show(FrameWithPixel(128, 64, 0xFF336699, 100, 40, 0xFF000000));
    Session().DrainDirtyRects();
    EXPECT_EQ(SuspectMap(Session()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    // Coordinates outside the grid, such as column -1 or row 2 of a two-row grid, read as suspect.
    EXPECT_TRUE(Session().TileIsSuspect(-1, 0));
    EXPECT_TRUE(Session().TileIsSuspect(0, 2));
}

TEST_F(FrameIntakeTest, NarrowLastColumnIsComparedOnlyWhereItHasPixels) {
    screen_->SetMainDisplay({0, 0, 1366, 768});
    // The session is re-initialised so that the new display size gives a new tile geometry.
    Session().Initialize();
    // 1366 / 32 = 42.7 rounds up to 43 columns, so the last column is only 1366 - 42 * 32 = 22
    // pixels wide; 768 / 32 gives exactly 24 rows.
    EXPECT_EQ(Session().Geometry().tileColumns, 43u);
    EXPECT_EQ(Session().Geometry().tileRows, 24u);
    Show(MakeSolidFrame(1366, 768, 0xFF000000));
    Session().DrainDirtyRects();
    for (int32_t row = 0; row < 24; ++row) {
        for (int32_t column = 0; column < 43; ++column) {
            Session().ClearTileSuspect(column, row);
        }
    }
    // Pixel (1365, 767) is the bottom-right pixel, inside the narrow tile (42, 23); no other tile
    // may be flagged by the partial width.
    Show(FrameWithPixel(1366, 768, 0xFF000000, 1365, 767, 0xFFFFFFFF));
    Session().DrainDirtyRects();
    const auto map = SuspectMap(Session());
    EXPECT_EQ(std::count(map.begin(), map.end(), 1), 1);
    EXPECT_TRUE(Session().TileIsSuspect(42, 23));
}

// Which ready picture a full intake gives up is FrameIntake's (frame_intake_test.cpp).
TEST_F(FrameIntakeTest, MoreDepositsThanSlotsKeepTheNewestPicture) {
    // Five deposits, colours 1 to 5, overfill the intake's slots.
    for (uint32_t colour = 1; colour <= 5; ++colour) {
        Redeposit(MakeSolidFrame(128, 64, 0xFF000000 | colour));
    }
    EXPECT_EQ(Deposits(), 5u);  // none waited for the encoder or was turned away
    EXPECT_EQ(Session().Intake().Generation(), 5u);
    const auto lock = Session().LockFrame();
    // Claiming takes the newest ready slot and gives up every older ready one.
    const FrameIntake::ClaimedSlot claimed = Session().ClaimNewestReadySlot();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->depositSequence, 5u);
    EXPECT_EQ(claimed->captureGeneration, 5u);
    uint32_t firstPixel = 0;
    // Colour 5 was the last one deposited, so its pixel proves the newest picture won.
    std::memcpy(&firstPixel, claimed->pixels.data(), 4);
    EXPECT_EQ(firstPixel, 0xFF000005u);
    EXPECT_FALSE(Session().Intake().AnyReady());  // the older pictures are given up
    EXPECT_EQ(RingSize(), 0u);                    // a re-deposit never feeds the encoder
}

TEST_F(FrameIntakeTest, GenerationsFlowFromPictureToSlotAndRing) {
    stream_.profile = 1;  // 60 fps: pictures 17 ms apart are all fed
    LendTile();
    for (uint32_t colour : {0xFF000010u, 0xFF000020u, 0xFF000030u}) {
        // The timestamp is the fake clock's nanoseconds in microseconds.
        Show(MakeSolidFrame(128, 64, colour, static_cast<uint64_t>(clock_.NowNs() / 1000)));
        clock_.AdvanceMs(17);
    }
    ASSERT_EQ(RingSize(), 3u);
    // Ring sequences start at 0 while capture generations start at 1, so each unit's
    // captureSequence is one higher than its index; only the first unit is a keyframe.
    for (uint64_t sequence = 0; sequence < 3; ++sequence) {
        VideoAccessUnit unit;
        ASSERT_EQ(Session().VideoUnits().Read(sequence, unit), VideoUnitRing::ReadResult::kCopied);
        EXPECT_EQ(unit.captureSequence, sequence + 1);
        EXPECT_EQ(unit.keyframe, sequence == 0);
        EXPECT_FALSE(unit.bytes.empty());
    }
    {
        const auto lock = Session().LockFrame();
        const FrameIntake::ClaimedSlot claimed = Session().ClaimNewestReadySlot();
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->captureGeneration, 3u);
        EXPECT_EQ(claimed->depositSequence, 3u);
    }
    // The newest encoded generation is the third picture's, and every unit carries a generation.
    EXPECT_EQ(Session().VideoPlane().HighestEncodedGeneration(), 3u);
    EXPECT_EQ(Session().VideoPlane().UnnumberedUnits(), 0u);
    // The intake keeps the newest picture's pixels, 128 * 64 * 4 = 32768 bytes.
    const platform::ScreenFrame last = Session().Intake().LastPicture();
    ASSERT_TRUE(last.pixels);
    ASSERT_EQ(last.pixels->Size(), 128u * 64 * 4);
    uint32_t firstPixel = 0;
    std::memcpy(&firstPixel, last.Data(), 4);
    EXPECT_EQ(firstPixel, 0xFF000030u);
}

// The automatic profile has a 33 ms floor. The second picture, 20 ms after the first, is not fed.
// The third, 20 + 14 = 34 ms after the first, is fed.
TEST_F(FrameIntakeTest, AutomaticProfileFeedsAtMostThirtyPicturesASecond) {
    LendTile();
    Show(MakeSolidFrame(128, 64, 0xFF000010));
    clock_.AdvanceMs(20);
    Show(MakeSolidFrame(128, 64, 0xFF000020));
    EXPECT_EQ(RingSize(), 1u);
    EXPECT_EQ(Deposits(), 2u);  // the slot takes it all the same
    clock_.AdvanceMs(14);
    Show(MakeSolidFrame(128, 64, 0xFF000030));
    EXPECT_EQ(RingSize(), 2u);
}

// The tile encoder keeps slotMutex_ while it encodes a frame, so a deposit's slot fill can
// wait that long; the access unit the same deposit queued must reach the senders at once.
TEST_F(FrameIntakeTest, QueuedUnitWakesSendersWhileTheSlotFillWaits) {
    std::promise<size_t> notified;
    // A once_flag guards the promise so that a second notification cannot call set_value twice,
    // which would throw.
    Session().SetVideoAuNotify([&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { notified.set_value(RingSize()); });
    });
    const auto frame = MakeSolidFrame(128, 64, 0xFF204060);
    LendTile();
    // While this test holds the frame lock, the intake thread's slot fill waits, as it would
    // during an encode.
    auto encodingFrame = Session().LockFrame();
    std::thread intake([&] { Show(frame); });
    auto unitCount = notified.get_future();
    // The future is checked before the lock is released, so it can only be ready if the
    // notification came while the fill was still blocked.
    const bool wokenDuringEncode =
        unitCount.wait_for(test::kHangLimit) == std::future_status::ready;
    // Unlock before join, or the intake thread never finishes and join hangs.
    encodingFrame.unlock();
    intake.join();
    ASSERT_TRUE(wokenDuringEncode);
    EXPECT_EQ(unitCount.get(), 1u);
    EXPECT_EQ(Deposits(), 1u);  // the picture still reached a slot
}

TEST_F(FrameIntakeTest, NewSizeStartsAnEpochWithAKeyframe) {
    stream_.profile = 1;
    LendTile();
    Show(MakeSolidFrame(128, 64, 0xFF000010));
    // The epoch is read before the size change.
    const uint32_t epochBefore = Session().VideoUnits().Epoch();
    clock_.AdvanceMs(20);
    Show(MakeSolidFrame(96, 64, 0xFF000010));
    EXPECT_TRUE(log_.WaitFor(
        "[CAPTURE] Display pixel size changed 128x64 -> 96x64; rebuilding capture and encoder "
        "state."));
    EXPECT_TRUE(log_.WaitFor("[CAPTURE] H.264 encoder reconfigured for 96x64."));
    EXPECT_TRUE(log_.WaitFor("[CAPTURE] Display reconfiguration started video epoch " +
                             std::to_string(epochBefore + 1) + "."));
    EXPECT_EQ(Session().VideoUnits().Epoch(), epochBefore + 1);
    // 96 / 32 gives 3 columns.
    EXPECT_EQ(Session().Geometry().tileColumns, 3u);
    EXPECT_TRUE(Session().TileKeyframes().Owed());
    EXPECT_FALSE(Session().VideoPlane().IdrOwed());         // the keyframe came out
    // The ring keeps only the new epoch's keyframe, and its sequence is 1, following the first
    // picture's unit 0.
    EXPECT_EQ(Session().VideoUnits().FindKeyframe(0), 1u);  // numbering continues
    EXPECT_EQ(RingSize(), 1u);
}

TEST_F(FrameIntakeTest, WaitForReadyFrameTimesOutWakesAndStops) {
    const auto start = std::chrono::steady_clock::now();
    // With nothing ready, the call waits the full 20 ms and returns false.
    EXPECT_FALSE(Session().WaitForReadyFrame(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Redeposit(MakeSolidFrame(128, 64, 0xFF000010));
    EXPECT_TRUE(Session().WaitForReadyFrame(20));
    {
        const auto lock = Session().LockFrame();
        ASSERT_TRUE(Session().ClaimNewestReadySlot());  // claimed and freed: none is ready
    }
    // Once the claim has freed the only slot, a zero timeout returns false at once.
    EXPECT_FALSE(Session().WaitForReadyFrame(0));
    Session().StopCaptureThread();
    // After the capture thread is stopped, the wait returns true with nothing ready, so a waiter
    // is not left blocked.
    EXPECT_TRUE(Session().WaitForReadyFrame(20));
}

}  // namespace
}  // namespace velmor
