/*
 * Tests what RemoteDesktopCanvasView paints. The fixture builds a canvas over a CanvasFrameSlot,
 * offers it BGRA bytes, has the canvas take them with PresentPending, and grabs the widget as an
 * RGB32 image to compare pixel by pixel. The tests cover the picture's placement under each
 * scaling mode, black margins and the black view before any picture, the shown image matching the
 * received bytes, and edge pixels that blend only with black.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <utility>

#include "app/session/remote_desktop_canvas_view.h"
#include "tests/app/session/canvas_test_support.h"

namespace velmor::app {
namespace {

// A 4 x 2 picture with a different colour in each pixel, as BGRA bytes.
std::vector<uint8_t> Checkerboard() {
    // Blue is i * 30 (0 to 210), so all eight pixels differ, while green 0x40 and red 0x80 stay
    // fixed; the alpha byte is 0.
    std::vector<uint8_t> pixels;
    for (uint8_t i = 0; i < 8; ++i)
        pixels.insert(pixels.end(), {static_cast<uint8_t>(i * 30), 0x40, 0x80, 0});
    return pixels;
}

class CanvasPaintTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureOffscreenApplication(); }

    // Each call builds a fresh canvas, but frames_ is shared by every call in one test. Empty
    // `pixels` offers nothing, so the canvas has no picture. RGB32 gives opaque pixels that
    // compare directly with qRgb.
    QImage Paint(int width, int height, CanvasScaling scaling, const std::vector<uint8_t>& pixels,
                 uint32_t pictureWidth, uint32_t pictureHeight) {
        RemoteDesktopCanvasView canvas(frames_, test::EvdevKeyboard());
        canvas.resize(width, height);
        canvas.SetScalingMode(scaling);
        if (!pixels.empty()) {
            frames_->Offer(pixels.data(), pictureWidth, pictureHeight);
            canvas.PresentPending();
        }
        return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::shared_ptr<CanvasFrameSlot> frames_ = std::make_shared<CanvasFrameSlot>();
};

TEST_F(CanvasPaintTest, OneToOneDrawsTheBytesAsReceivedCentredOnBlack) {
    const auto pixels = Checkerboard();
    // The 4 x 2 picture in a 10 x 6 view is centred at ((10 - 4) / 2, (6 - 2) / 2) = (3, 2), so it
    // covers columns 3 to 6 and rows 2 and 3.
    const QImage shot = Paint(10, 6, CanvasScaling::kOneToOne, pixels, 4, 2);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 4;
            QRgb expected = qRgb(0, 0, 0);
            if (inside) {
                // Picture row y - 2 of 4 pixels, column x - 3, 4 bytes each; the bytes are BGRA,
                // so red is at i + 2.
                const size_t i = (size_t(y - 2) * 4 + size_t(x - 3)) * 4;
                expected = qRgb(pixels[i + 2], pixels[i + 1], pixels[i]);
            }
            EXPECT_EQ(shot.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(CanvasPaintTest, FitKeepsTheAspectAndStretchFillsTheView) {
    // Given the expected colour below, the three shades are blue, green and red bytes.
    const auto pixels = test::SolidPicture(4, 2, 0x10, 0x20, 0x30);
    const QRgb colour = qRgb(0x30, 0x20, 0x10);
    // For a 4 x 2 picture in 40 x 40, Fit scales by min(40 / 4, 40 / 2) = 10 to 40 x 20 with (40 -
    // 20) / 2 = 10 rows of bar above it. 1:1 centres it at ((40 - 4) / 2, (40 - 2) / 2) = (18,
    // 19).
    const struct {
        CanvasScaling scaling;
        QRect picture;
    } cases[] = {
        {CanvasScaling::kFit, QRect(0, 10, 40, 20)},
        {CanvasScaling::kStretch, QRect(0, 0, 40, 40)},
        {CanvasScaling::kOneToOne, QRect(18, 19, 4, 2)},
    };
    for (const auto& c : cases) {
        const QImage shot = Paint(40, 40, c.scaling, pixels, 4, 2);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QRgb expected = c.picture.contains(x, y) ? colour : qRgb(0, 0, 0);
                ASSERT_EQ(shot.pixel(x, y), expected)
                    << "mode " << int(c.scaling) << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(CanvasPaintTest, BlackBeforeTheFirstPicture) {
    const QImage shot = Paint(20, 10, CanvasScaling::kFit, {}, 0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(shot.pixel(x, y), qRgb(0, 0, 0));
}

TEST_F(CanvasPaintTest, ShownPictureSharesTheReceivedPixels) {
    RemoteDesktopCanvasView canvas(frames_, test::EvdevKeyboard());
    const auto pixels = Checkerboard();
    frames_->Offer(pixels.data(), 4, 2);
    canvas.PresentPending();
    EXPECT_EQ(canvas.ShownImage().format(), QImage::Format_RGB32);
    EXPECT_EQ(canvas.HostWidth(), 4u);
    EXPECT_EQ(canvas.HostHeight(), 2u);
    // Byte for byte, including the alpha bytes of 0, even though the format is RGB32.
    EXPECT_EQ(std::memcmp(canvas.ShownImage().constBits(), pixels.data(), pixels.size()), 0);
    // A second picture replaces it; the slot takes no other until the canvas took it.
    for (uint8_t shade : {1, 2}) {
        const auto next = test::SolidPicture(2, 2, shade, 0, 0);
        frames_->Offer(next.data(), 2, 2);
    }
    canvas.PresentPending();
    EXPECT_EQ(canvas.HostWidth(), 2u);
    // Shade 1 is the blue byte of the first of the two offers, so the second offer was dropped.
    EXPECT_EQ(canvas.ShownImage().constBits()[0], 1);
    EXPECT_EQ(canvas.Stats().presents, 2u);
}

// The window's backing store still holds what showed before the tab came back (the
// light dashboard): the canvas paints over it without a background. Where the fitted
// picture covers a screen pixel only in part, that pixel must blend the picture with
// black, never with the stale light colour.
TEST_F(CanvasPaintTest, PartlyCoveredEdgePixelsShowNothingOfWhatWasThereBefore) {
    const auto pixels = test::SolidPicture(4, 3, 0x50, 0x40, 0x30);
    // Each size makes Fit's scale fractional or its bars uneven. For 41 x 40 the scale is min(41 /
    // 4, 40 / 3) = 10.25, giving a picture 30.75 rows high. For 40 x 41 the picture is 40 x 30
    // with 5.5-row bars. For 37 x 29 it is 37 x 27.75.
    for (const auto& [width, height] : {std::pair{41, 40}, std::pair{40, 41}, std::pair{37, 29}}) {
        RemoteDesktopCanvasView canvas(frames_, test::EvdevKeyboard());
        canvas.resize(width, height);
        canvas.SetScalingMode(CanvasScaling::kFit);
        frames_->Offer(pixels.data(), 4, 3);
        canvas.PresentPending();
        QImage stale(width, height, QImage::Format_RGB32);
        stale.fill(qRgb(0xF4, 0xF8, 0xF6));
        canvas.render(&stale, QPoint(), QRegion(), QWidget::RenderFlags());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QColor c = stale.pixelColor(x, y);
                // Blending red 0x30, green 0x40, blue 0x50 with black can only darken it, so no
                // channel may exceed the picture's. Any trace of the light colour would push a
                // channel above that bound.
                ASSERT_TRUE(c.red() <= 0x30 && c.green() <= 0x40 && c.blue() <= 0x50)
                    << width << "x" << height << " at " << x << "," << y << ": "
                    << c.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace velmor::app
