/*
 * Checks that a camera preview view attached to a plain widget draws the newest picture of an
 * in-memory camera. The camera paints a pattern that carries a participant id. The helper renders
 * the widget, cuts out the picture area and reads the id back, getting nullopt when no pattern is
 * found, as while the camera is off. Changing the id on the running camera must change what the
 * box shows, and stopping the preview must blank it again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QImage>
#include <QWidget>

#include "app/meeting/camera_preview_view.h"
#include "media/devices/camera_preview.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "tests/support/wait_until.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

std::optional<uint16_t> IdShown(QWidget& box) {
    QImage image(box.size(), QImage::Format_ARGB32);
    box.render(&image);
    // The 4:3 picture fitted into the 400 x 200 box: 266 x 200, centred.
    const QImage picture = image.copy(70, 2, 260, 196);
    // The reader takes one packed width * height * 4 buffer, so rows are copied one scanline at a
    // time. On little-endian hosts, ARGB32 pixels lie in memory as B, G, R, A.
    std::vector<uint8_t> bgra(static_cast<size_t>(picture.width()) * picture.height() * 4);
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(bgra.data() + static_cast<size_t>(y) * picture.width() * 4,
                    picture.constScanLine(y), static_cast<size_t>(picture.width()) * 4);
    return platform::ReadParticipantPattern(bgra.data(), picture.width(), picture.height());
}

TEST(CameraPreviewView, ShowsTheCamerasNewestPictureInItsBox) {
    ui::test::EnsureApplication();
    // 321 is the id the box should show once started, and 320 x 240 is the 4:3 shape the crop
    // above assumes.
    auto source = std::make_unique<platform::MemoryCameraSource>(321, 320, 240, 5ms);
    // Kept before the source moves into the preview, so the test can change the id of the running
    // camera.
    platform::MemoryCameraSource* camera = source.get();
    media::CameraPreview preview(std::move(source));

    QWidget box;
    box.resize(400, 200);
    CameraPreviewView::AttachTo(&box, preview);
    box.show();
    EXPECT_EQ(IdShown(box), std::nullopt);  // black while the camera is off

    ASSERT_TRUE(preview.Start(media::CameraUse::kDeviceTest, ""));
    std::optional<uint16_t> shown;
    // Polls every 10 ms up to the hang limit. The assignment keeps the last reading, so the
    // expectation below reports what was actually shown.
    velmor::test::WaitUntil([&] { return (shown = IdShown(box)) == 321; }, test::kHangLimit, 10ms);
    EXPECT_EQ(shown, 321);

    camera->SetParticipantId(654);
    velmor::test::WaitUntil([&] { return (shown = IdShown(box)) == 654; }, test::kHangLimit, 10ms);
    EXPECT_EQ(shown, 654);

    preview.Stop(media::CameraUse::kDeviceTest);
    EXPECT_EQ(IdShown(box), std::nullopt);
}

}  // namespace
}  // namespace velmor::app
