#include "capture/frame_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/support/hang_limit.h"

namespace velmor {
namespace {

constexpr uint32_t kIntakeWidth = 8;
constexpr uint32_t kIntakeHeight = 4;

uint32_t FirstPixel(std::span<const uint8_t> pixels) {
    uint32_t pixel = 0;
    if (pixels.size() >= 4) {
        std::memcpy(&pixel, pixels.data(), 4);
    }
    return pixel;
}

// A kept picture's rows without padding.
std::vector<uint8_t> RowsOf(const platform::ScreenFrame& picture) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; picture.pixels && y < picture.height; ++y) {
        rows.insert(rows.end(), picture.Row(y), picture.Row(y) + size_t(picture.width) * 4);
    }
    return rows;
}

class FrameIntakePartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(slotMutex_);
        intake_.ResizeSlots(kIntakeWidth, kIntakeHeight);
    }

    // A deposit of a picture in one colour, with rows `bytesPerRow` apart.
    void Deposit(uint32_t colour, uint64_t bytesPerRow = kIntakeWidth * 4) {
        std::vector<uint8_t> picture(bytesPerRow * kIntakeHeight, 0xEE);
        for (uint32_t y = 0; y < kIntakeHeight; ++y) {
            for (uint32_t x = 0; x < kIntakeWidth; ++x) {
                std::memcpy(&picture[y * bytesPerRow + x * 4], &colour, 4);
            }
        }
        const uint64_t generation = intake_.NextGeneration();
        intake_.NoteDeposit(nullptr);
        intake_.Fill(picture.data(), bytesPerRow, kIntakeWidth, kIntakeHeight, colour, generation,
                     nullptr);
    }
    FrameIntake::ClaimedSlot Claim() { return intake_.ClaimNewestReady(); }
    bool AnyReady() {
        std::lock_guard lock(slotMutex_);
        return intake_.AnyReady();
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    Mutex slotMutex_;
    FrameIntake intake_{slotMutex_};
};

TEST_F(FrameIntakePartTest, ClaimTakesTheNewestPictureAndGivesUpTheOlderOnes) {
    for (uint32_t colour : {0xFF000001u, 0xFF000002u, 0xFF000003u}) {
        Deposit(colour);
    }
    EXPECT_EQ(intake_.DepositCount(), 3u);
    EXPECT_EQ(intake_.Generation(), 3u);
    std::lock_guard lock(slotMutex_);
    const FrameIntake::ClaimedSlot claimed = Claim();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(FirstPixel(claimed->pixels), 0xFF000003u);
    EXPECT_EQ(claimed->depositSequence, 3u);
    EXPECT_EQ(claimed->captureGeneration, 3u);
    EXPECT_EQ(claimed->captureTimeUs, 0xFF000003u);
    EXPECT_EQ(claimed->width, kIntakeWidth);
    EXPECT_EQ(claimed->height, kIntakeHeight);
    EXPECT_FALSE(intake_.AnyReady());
    EXPECT_FALSE(Claim());
}

// The encode thread reads a claimed picture with slotMutex_ held while deposits go on
// filling the other slots; once every slot is claimed, a picture reaches none, but it is
// still kept as the last picture: the damage has taken it for the screen, so a re-deposit
// must bring it and not the one before.
TEST_F(FrameIntakePartTest, DepositsNeverOverwriteAClaimedPicture) {
    Deposit(0xFF0000AA);
    std::vector<FrameIntake::ClaimedSlot> claims;
    {
        std::lock_guard lock(slotMutex_);
        claims.push_back(Claim());
    }
    for (uint32_t colour = 1; colour <= 6; ++colour) {
        Deposit(0xFF000000 | colour);
    }
    EXPECT_EQ(intake_.DepositCount(), 7u);  // three free slots, then the oldest ready ones
    std::unique_lock lock(slotMutex_);
    EXPECT_EQ(FirstPixel(claims[0]->pixels), 0xFF0000AAu);
    claims.push_back(Claim());
    EXPECT_EQ(FirstPixel(claims[1]->pixels), 0xFF000006u);

    // Every slot claimed in the end: the next picture finds none and is dropped.
    lock.unlock();
    Deposit(0xFF000007);
    lock.lock();
    claims.push_back(Claim());
    lock.unlock();
    Deposit(0xFF000008);
    lock.lock();
    claims.push_back(Claim());
    lock.unlock();
    const int64_t lastFill = intake_.LastFillMs();
    clock_.AdvanceMs(5);
    Deposit(0xFF000009);
    EXPECT_EQ(intake_.DepositCount(), 9u);
    EXPECT_EQ(intake_.LastFillMs(), lastFill);
    EXPECT_EQ(FirstPixel(RowsOf(intake_.LastPicture())), 0xFF000009u);
    lock.lock();
    EXPECT_EQ(FirstPixel(claims[0]->pixels), 0xFF0000AAu);
    EXPECT_FALSE(intake_.AnyReady());
    claims.clear();  // each claim ends under the lock
}

TEST_F(FrameIntakePartTest, KeptClaimIsClaimedAgain) {
    Deposit(0xFF0000AA);
    std::lock_guard lock(slotMutex_);
    {
        FrameIntake::ClaimedSlot claimed = Claim();
        ASSERT_TRUE(claimed);
        claimed.KeepReady();
    }
    EXPECT_TRUE(intake_.AnyReady());
    {
        const FrameIntake::ClaimedSlot claimed = Claim();
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->depositSequence, 1u);
    }
    EXPECT_FALSE(intake_.AnyReady());
}

TEST_F(FrameIntakePartTest, PaddedRowsArriveWithoutPadding) {
    Deposit(0xFF123456, kIntakeWidth * 4 + 12);
    const std::vector<uint8_t> expected = [] {
        std::vector<uint8_t> pixels(size_t{kIntakeWidth} * kIntakeHeight * 4);
        const uint32_t colour = 0xFF123456;
        for (size_t at = 0; at < pixels.size(); at += 4) {
            std::memcpy(&pixels[at], &colour, 4);
        }
        return pixels;
    }();
    EXPECT_EQ(RowsOf(intake_.LastPicture()), expected);
    std::lock_guard lock(slotMutex_);
    const FrameIntake::ClaimedSlot claimed = Claim();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(std::vector<uint8_t>(claimed->pixels.begin(), claimed->pixels.end()), expected);
}

// A captured frame's pixels never change, so the slot and the last picture share the
// frame's own pixels rather than copy them; pixels that came without one are copied once,
// into a copy the caller cannot change, which both share. A freed slot lets go.
TEST_F(FrameIntakePartTest, SlotAndLastPictureShareTheCapturedFrameOrOneCopy) {
    platform::ScreenFrame frame = platform::MakeSolidFrame(kIntakeWidth, kIntakeHeight, 0xFF00FF00);
    intake_.Fill(frame.Data(), uint64_t(frame.stride), kIntakeWidth, kIntakeHeight, 0,
                 intake_.NextGeneration(), &frame);
    {
        const platform::ScreenFrame kept = intake_.LastPicture();
        EXPECT_EQ(kept.pixels, frame.pixels);
        EXPECT_EQ(kept.stride, frame.stride);
        EXPECT_EQ(RowsOf(kept), RowsOf(frame));
    }
    // The pixels the claimed slot reads, and what keeps them; the claim then ends.
    auto claimedPixels = [&] {
        std::lock_guard lock(slotMutex_);
        const FrameIntake::ClaimedSlot claimed = Claim();
        return claimed ? std::pair{claimed->pixels.data(), claimed->owner}
                       : std::pair<const uint8_t*, std::shared_ptr<const platform::PixelBuffer>>{};
    };
    EXPECT_EQ(claimedPixels(), std::pair(frame.Data(), frame.pixels));
    const std::weak_ptr<const platform::PixelBuffer> captured = frame.pixels;

    std::vector<uint8_t> loose = RowsOf(frame);
    intake_.Fill(loose.data(), kIntakeWidth * 4, kIntakeWidth, kIntakeHeight, 0,
                 intake_.NextGeneration(), &frame);  // not the frame's pixels
    std::fill(loose.begin(), loose.end(), uint8_t{0});
    const platform::ScreenFrame copy = intake_.LastPicture();
    EXPECT_NE(copy.pixels, frame.pixels);
    EXPECT_EQ(RowsOf(copy), RowsOf(frame));
    EXPECT_EQ(claimedPixels(), std::pair(copy.Data(), copy.pixels));
    frame = {};
    EXPECT_TRUE(captured.expired()) << "neither a freed slot nor the last picture keeps it";
}

TEST_F(FrameIntakePartTest, DepositTimesAndPixelBufferFollowTheDeposits) {
    EXPECT_EQ(intake_.LastDepositTime(), 0);
    EXPECT_EQ(intake_.LastFillMs(), 0);
    Deposit(0xFF000001);
    EXPECT_EQ(intake_.LastDepositTime(), clock_.NowNs());
    EXPECT_EQ(intake_.LastFillMs(), clock_.NowNs() / 1'000'000);
    EXPECT_FALSE(intake_.LatestPixelBuffer().pixels);

    const platform::ScreenFrame frame =
        platform::MakeSolidFrame(kIntakeWidth, kIntakeHeight, 0xFF00FF00);
    clock_.AdvanceMs(10);
    intake_.NoteDeposit(&frame);
    EXPECT_EQ(intake_.LastDepositTime(), clock_.NowNs());
    EXPECT_EQ(intake_.LatestPixelBuffer().pixels, frame.pixels);
    intake_.NoteDeposit(nullptr);  // a re-deposit keeps the captured frame
    EXPECT_EQ(intake_.LatestPixelBuffer().pixels, frame.pixels);
}

TEST_F(FrameIntakePartTest, ClearForgetsEverythingButTheGeneration) {
    Deposit(0xFF000001);
    Deposit(0xFF000002);
    const platform::ScreenFrame frame =
        platform::MakeSolidFrame(kIntakeWidth, kIntakeHeight, 0xFF00FF00);
    intake_.NoteDeposit(&frame);
    intake_.Clear();
    EXPECT_FALSE(AnyReady());
    EXPECT_EQ(intake_.DepositCount(), 0u);
    EXPECT_FALSE(intake_.LastPicture().pixels);
    EXPECT_FALSE(intake_.LatestPixelBuffer().pixels);
    EXPECT_EQ(intake_.NextGeneration(), 3u);  // generations run on across a stop
}

TEST_F(FrameIntakePartTest, WaiterWakesForAPictureOrAStop) {
    const auto stillRunning = [] { return false; };
    EXPECT_FALSE(intake_.WaitForReady(0, stillRunning));

    // A waiter woken by each: a wake missing would leave it asleep for a minute.
    std::atomic<bool> stopped{false};
    const auto wait = [&] {
        return std::async(std::launch::async, [&] {
            return intake_.WaitForReady(60'000, [&] { return stopped.load(); });
        });
    };
    auto forPicture = wait();
    Deposit(0xFF000001);
    ASSERT_EQ(forPicture.wait_for(test::kHangLimit), std::future_status::ready);
    EXPECT_TRUE(forPicture.get());

    {
        std::lock_guard lock(slotMutex_);
        ASSERT_TRUE(Claim());
    }
    auto forStop = wait();
    {
        std::lock_guard lock(slotMutex_);
        stopped = true;
    }
    intake_.WakeWaiters();
    ASSERT_EQ(forStop.wait_for(test::kHangLimit), std::future_status::ready);
    EXPECT_TRUE(forStop.get());
}

}  // namespace
}  // namespace velmor
