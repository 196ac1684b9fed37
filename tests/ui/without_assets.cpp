#include <gtest/gtest.h>

#include <QFontInfo>

#include "app/ui/fonts.h"
#include "app/ui/images.h"
#include "app/ui/primitives.h"
#include "app/ui/symbols.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

using test::Canvas;
using test::EnsureApplication;

// This program links the toolkit without its embedded fonts, icons and images, as a
// build whose fetch failed.
class WithoutAssetsTest : public ::testing::Test {
  protected:
    WithoutAssetsTest() { EnsureApplication(); }
};

TEST_F(WithoutAssetsTest, TextFallsBackToDejaVuSansAndSaysSoOnce) {
    velmor::test::LogCapture log;
    const QFont body = Fnt(FontRole::kBody);
    const QFont title = Fnt(FontRole::kTitle);
    const QFont medium = Fnt(FontRole::kBodyMedium);
    EXPECT_EQ(QFontInfo(body).family(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(title).family(), "DejaVu Sans");
    EXPECT_TRUE(QFontInfo(title).bold());
    EXPECT_EQ(medium.weight(), QFont::Medium);  // as asked; the face shows what it has
    EXPECT_DOUBLE_EQ(body.pointSizeF(), 13 * 0.75);
    EXPECT_EQ(log.CountAfterFlush("Poppins font not available"), 1);
}

TEST_F(WithoutAssetsTest, KnownSymbolsGetADrawnStandInAndImagesAreMissing) {
    QImage image = Canvas(24, 24);
    QPainter painter(&image);
    DrawSymbol(painter, "xmark", Rect{0, 0, 24, 24}, 0x6AD39E, 14);
    DrawSymbol(painter, "no.such.symbol", Rect{0, 0, 24, 24}, 0x0000FF, 14);
    painter.end();
    EXPECT_TRUE(test::HasColourNear(image, image.rect(), 0x6AD39E));
    EXPECT_FALSE(test::HasColourNear(image, image.rect(), 0x0000FF));
    // The two strokes of the cross meet in the middle; the edge midpoints stay clear.
    EXPECT_NE(image.pixelColor(12, 12).alpha(), 0);
    EXPECT_EQ(image.pixelColor(12, 5).alpha(), 0);

    EXPECT_TRUE(LoadBrandLogo().isNull());
    EXPECT_TRUE(LoadBrandMark().isNull());
    QImage empty = Canvas(400, 300);
    QPainter watermark(&empty);
    DrawCitrusWatermark(watermark, Rect{0, 0, 400, 300}, 1);
    watermark.end();
    EXPECT_EQ(test::InkBounds(empty, empty.rect(), Qt::transparent), QRect());
}

}  // namespace
}  // namespace velmor::ui
