/*
 * Checks the font roles: each role's face, weight and size, how those sizes measure on a picture,
 * and which face supplies glyphs the main face lacks. The fixture creates the application before
 * its 1x1 picture, because the picture takes the application's resolution, and the tests measure
 * against that picture. Sizes are given in pixels and stored as points at 0.75 points per pixel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QTextLayout>

#include "app/ui/fonts.h"
#include "tests/ui/mono_font_checks.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

using test::Canvas;

class FontsTest : public ::testing::Test {
  protected:
    // The picture takes the application's resolution, so it comes second.
    FontsTest() : device_((test::EnsureApplication(), Canvas(1, 1))) {}

    QImage device_;
};

TEST_F(FontsTest, EveryRoleHasItsFaceAndSize) {
    struct Role {
        int role;
        const char* family;
        double pixels;
        bool bold;
    };
    // Role 7 is not listed; 42 and -1 are out of range and get the 13-pixel regular size.
    const Role roles[] = {
        {0, "Poppins", 17.5, true}, {1, "Poppins", 14, false},   {2, "Poppins", 13, false},
        {3, "Poppins", 13, false},  {4, "Poppins", 11.5, false}, {5, "Poppins", 11, false},
        {6, "Poppins", 20, true},   {8, "Poppins", 12, false},   {9, "Poppins", 12, false},
        {42, "Poppins", 13, false}, {-1, "Poppins", 13, false},
    };
    for (const Role& r : roles) {
        const QFont font = Fnt(static_cast<FontRole>(r.role));
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), r.family) << r.role;
        EXPECT_EQ(info.bold(), r.bold) << r.role;
        // Points here are pixels: the em is r.pixels on a 1:1 picture, rounded to a whole
        // pixel, as Qt 6.4 draws no fractional sizes.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), r.pixels * 0.75) << r.role;
        // std::round sends 17.5 to 18 and 11.5 to 12, so those roles draw at 18 and 12 pixels
        // while asking for 13.125 and 8.625 points.
        EXPECT_DOUBLE_EQ(QRawFont::fromFont(font).pixelSize(), std::round(r.pixels)) << r.role;
        EXPECT_EQ(info.styleName(), r.bold ? "Bold" : "Regular") << r.role;
    }
    // No printable ASCII character may differ in advance from the digit zero, and the mono em must
    // be 12 pixels.
    EXPECT_EQ(test::MonoCharactersOutOfStep(&device_), "");
    EXPECT_DOUBLE_EQ(test::MonoPixelSize(), 12);
    EXPECT_FALSE(QFontInfo(Fnt(FontRole::kMono)).bold());
}

TEST_F(FontsTest, ARoleMeasuresItsSizeInPixelsOnAPicture) {
    // The line height scales with the em: at 1000 pixels it gives the face's ratio.
    for (const FontRole role : {FontRole::kBody, FontRole::kCaption, FontRole::kHeadline}) {
        QFont large = Fnt(role);
        large.setPixelSize(1000);
        // At a 1000-pixel em, rounding is negligible, so this gives the face's height-to-em ratio.
        const double ratio = QFontMetricsF(large, &device_).height() / 1000;
        const double em = QRawFont::fromFont(Fnt(role)).pixelSize();
        // Staying within a pixel of the ratio times the actual em shows the role's height tracks
        // its pixel size on the picture.
        EXPECT_NEAR(QFontMetricsF(Fnt(role), &device_).height(), ratio * em, 1.0)
            << static_cast<int>(role);
    }
}

TEST_F(FontsTest, GlyphsPoppinsLacksComeFromDejaVuSans) {
    for (const QString& glyph :
         {QStringLiteral("✎"), QStringLiteral("✕"), QStringLiteral("▾"), QStringLiteral("●")}) {
        // Laying out one line yields the glyph runs, and each run carries the face that drew it.
        QTextLayout layout(glyph, Fnt(FontRole::kBody), &device_);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs.front().rawFont().familyName(), "DejaVu Sans") << glyph.toStdString();
        // Glyph index 0 is the missing-glyph box, so a non-zero index shows the face really has
        // the character.
        EXPECT_NE(runs.front().glyphIndexes().front(), 0u) << glyph.toStdString();
    }
    // Romanian menu labels stay in Poppins.
    QTextLayout latin(QStringLiteral("Setări ș ț"), Fnt(FontRole::kBody), &device_);
    latin.beginLayout();
    latin.createLine();
    latin.endLayout();
    for (const QGlyphRun& run : latin.glyphRuns()) {
        EXPECT_EQ(run.rawFont().familyName(), "Poppins");
    }
}

}  // namespace
}  // namespace velmor::ui
