/*
 * Tests a camera preview that several uses, a device test and a call, can hold at the same time
 * over an in-memory camera source that draws a participant's pattern. The fixture hands the source
 * to the preview together with a frame sink that counts pictures and checks their byte length, and
 * keeps a raw pointer to the source so tests can change its permission and participant id
 * afterwards. Shown pictures are read back through WithPicture and decoded with
 * ReadParticipantPattern. The tests check how holds are counted, how a failed start or switch
 * leaves them, and that pictures reach both the preview and the sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "media/devices/camera_preview.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "tests/support/wait_until.h"

namespace velmor::media {
namespace {

using namespace std::chrono_literals;
using Use = CameraUse;

class CameraPreviewTest : public ::testing::Test {
  protected:
    CameraPreviewTest() {
        // The source first shows participant 42 at 160 x 120, which is what the picture tests wait
        // for.
        auto source = std::make_unique<platform::MemoryCameraSource>(42, 160, 120, 5ms);
        // The pointer is taken before ownership moves into the preview; it stays valid as long as
        // preview_ lives.
        camera_ = source.get();
        preview_ = std::make_unique<CameraPreview>(
            std::move(source), [this](int width, int height, const uint8_t*, size_t length) {
                // Any one picture that is not 4 bytes per pixel clears the flag for good, so a
                // single wrong size fails the test.
                if (length != static_cast<size_t>(width) * height * 4)
                    sizeRight_ = false;
                ++sunk_;
            });
    }

    // The id the newest kept picture shows, waiting (bounded) for one that reads as `want`.
    std::optional<uint16_t> WaitForPictureOf(uint16_t want) {
        // Kept across polls, so on time-out the caller sees the last id read, or nothing if no
        // picture was ever shown.
        std::optional<uint16_t> seen;
        test::WaitUntil(
            [&] {
                // The callback runs only while a picture is kept; otherwise seen keeps its
                // previous value.
                preview_->WithPicture([&](int width, int height, const uint8_t* pixels) {
                    seen = platform::ReadParticipantPattern(pixels, width, height);
                });
                // An empty optional never equals want, so polling goes on until a picture with
                // that id appears or kHangLimit passes.
                return seen == want;
            },
            test::kHangLimit);
        return seen;
    }

    // What reached the frame sink: how many pictures, and whether each was width x
    // height x 4 bytes.
    std::atomic<int> sunk_{0};
    std::atomic<bool> sizeRight_{true};
    platform::MemoryCameraSource* camera_ = nullptr;
    std::unique_ptr<CameraPreview> preview_;
};

TEST_F(CameraPreviewTest, RunsWhileAnyUseHoldsIt) {
    ASSERT_TRUE(preview_->Start(Use::kDeviceTest, ""));
    ASSERT_TRUE(preview_->Start(Use::kCall, ""));
    // Both uses hold the preview, and the underlying source runs.
    EXPECT_TRUE(camera_->Running());

    // Ending the device test leaves the call's camera running.
    preview_->Stop(Use::kDeviceTest);
    EXPECT_TRUE(preview_->Running());
    EXPECT_TRUE(camera_->Running());
    EXPECT_FALSE(preview_->HeldBy(Use::kDeviceTest));
    EXPECT_TRUE(preview_->HeldBy(Use::kCall));

    preview_->Stop(Use::kCall);
    EXPECT_FALSE(preview_->Running());
    EXPECT_FALSE(camera_->Running());
}

// Starting twice under the call use counts as one hold, so a single Stop ends it.
TEST_F(CameraPreviewTest, AUseHoldsTheCameraOnceHoweverOftenItStarts) {
    ASSERT_TRUE(preview_->Start(Use::kCall, ""));
    ASSERT_TRUE(preview_->Start(Use::kCall, ""));
    preview_->Stop(Use::kCall);
    EXPECT_FALSE(preview_->Running());
    // A use that holds nothing changes nothing when it lets go.
    ASSERT_TRUE(preview_->Start(Use::kDeviceTest, ""));
    // The call holds nothing here, so its Stop must leave the device test's hold and the running
    // camera alone.
    preview_->Stop(Use::kCall);
    EXPECT_TRUE(preview_->Running());
}

TEST_F(CameraPreviewTest, FailedStartLeavesNoHold) {
    // A denied permission makes Start fail; the later start and stop under the device test then
    // prove that no stale call hold keeps the camera running.
    camera_->SetPermission(platform::CameraPermission::kDenied);
    EXPECT_FALSE(preview_->Start(Use::kCall, ""));
    EXPECT_FALSE(preview_->HeldBy(Use::kCall));
    camera_->SetPermission(platform::CameraPermission::kAuthorized);
    ASSERT_TRUE(preview_->Start(Use::kDeviceTest, ""));
    preview_->Stop(Use::kDeviceTest);
    EXPECT_FALSE(preview_->Running());
}

TEST_F(CameraPreviewTest, PicturesReachThePreviewAndTheSink) {
    ASSERT_TRUE(preview_->Start(Use::kCall, ""));
    // The second wait only passes after the source's new id reaches the kept picture, so it shows
    // pictures keep flowing.
    EXPECT_EQ(WaitForPictureOf(42), 42);
    camera_->SetParticipantId(7);
    EXPECT_EQ(WaitForPictureOf(7), 7);
    // StopAll releases every use at once; the sink's count and size flag are checked after it.
    preview_->StopAll();
    EXPECT_GT(sunk_.load(), 0);
    EXPECT_TRUE(sizeRight_);

    // A stopped camera shows no stale picture.
    bool shown = false;
    preview_->WithPicture([&](int, int, const uint8_t*) { shown = true; });
    EXPECT_FALSE(shown);
}

TEST_F(CameraPreviewTest, SwitchingCameraKeepsEveryHold) {
    // Switching is refused while no use holds the preview.
    EXPECT_FALSE(preview_->SwitchTo(platform::MemoryCameraSource::kDeviceId));  // not running
    ASSERT_TRUE(preview_->Start(Use::kDeviceTest, ""));
    ASSERT_TRUE(preview_->Start(Use::kCall, ""));
    // Switching to the same device reopens it; both holds survive and pictures resume.
    ASSERT_TRUE(preview_->SwitchTo(platform::MemoryCameraSource::kDeviceId));
    EXPECT_TRUE(preview_->HeldBy(Use::kDeviceTest));
    EXPECT_TRUE(preview_->HeldBy(Use::kCall));
    EXPECT_EQ(WaitForPictureOf(42), 42);

    // A camera that cannot be reopened leaves nobody holding a stopped camera.
    camera_->SetPermission(platform::CameraPermission::kDenied);
    // With the permission denied the reopen fails, the preview stops and the call's hold is
    // dropped along with it.
    EXPECT_FALSE(preview_->SwitchTo(platform::MemoryCameraSource::kDeviceId));
    EXPECT_FALSE(preview_->Running());
    EXPECT_FALSE(preview_->HeldBy(Use::kCall));
}

}  // namespace
}  // namespace velmor::media
