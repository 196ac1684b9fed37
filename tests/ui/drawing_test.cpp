/*
 * Checks the drawing helpers by painting into small transparent images and reading the pixels
 * back: filled and framed rectangles, glow dots, the tab strip, the watermark, window chrome, text
 * placement, symbols and brand images. Most suites run once per theme through BothThemes, which
 * sets the theme before each body and restores dark afterwards, so expected colours are read from
 * P() instead of being written out. One pixel is one point, and a rect's right and bottom edges
 * are exclusive: a fill from x 0 to 10 inks pixels 0 to 9. InkBounds locates ink, and OpaqueAt
 * reads colours but matches only fully opaque pixels.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include "app/ui/images.h"
#include "app/ui/primitives.h"
#include "app/ui/symbols.h"
#include "app/ui/text_drawing.h"
#include "app/ui/window_chrome.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

using test::BothThemes;
using test::Canvas;
using test::InkBounds;
using test::InkedWith;
using test::OpaqueAt;

class ShapesTest : public BothThemes {};

TEST_P(ShapesTest, FillsAndFramesCoverTheirRectWithRoundedCornersLeftClear) {
    const Palette& c = P();
    QImage image = Canvas(60, 50);
    QPainter p(&image);
    // The fill covers pixels 0 to 9 only, so pixel 10 stays clear, as checked below.
    FillSolid(p, Rect{0, 0, 10, 10}, c[0]);
    FillSolid(p, Rect{12, 0, 12, 10}, c[9]);            // empty
    FillRoundRectAA(p, Rect{20, 0, 50, 10}, 20, c[9]);  // radius limited to 5
    // The fifth colour is the 1-point outline and the fourth the interior, as the checks on rows
    // 15 and 39 and column 0, set against the middle, show.
    FrameRoundRectAA(p, Rect{0, 15, 40, 40}, 7, c[1], c[5]);
    FrameRoundRectAA(p, Rect{50, 30, 51, 31}, 0, c[1], c[5]);  // nothing once inset
    p.end();

    EXPECT_EQ(OpaqueAt(image, 5, 5), c[0]);
    EXPECT_EQ(image.pixelColor(10, 5).alpha(), 0);
    EXPECT_EQ(image.pixelColor(12, 5).alpha(), 0);

    EXPECT_EQ(OpaqueAt(image, 35, 5), c[9]);
    EXPECT_GT(image.pixelColor(20, 5).alpha(), 200);  // the end of a 5-point radius
    EXPECT_LT(image.pixelColor(20, 0).alpha(), 60);   // corner cut away

    EXPECT_EQ(OpaqueAt(image, 20, 15), c[5]);  // the 1-point line fills row 15 exactly
    EXPECT_EQ(OpaqueAt(image, 20, 39), c[5]);
    EXPECT_EQ(OpaqueAt(image, 0, 27), c[5]);
    EXPECT_EQ(OpaqueAt(image, 20, 27), c[1]);
    // The 7-point corner radius leaves the frame's top-left pixel empty.
    EXPECT_EQ(image.pixelColor(0, 15).alpha(), 0);
    // The 1-by-1 frame left its pixel clear.
    EXPECT_EQ(image.pixelColor(50, 30).alpha(), 0);
}

TEST_P(ShapesTest, GlowDotHasAFaintHaloOnlyWhenAsked) {
    QImage image = Canvas(60, 20);
    QPainter p(&image);
    // The last argument asks for the halo.
    DrawGlowDot(p, 10, 10, 4, kAccentGreen, true);
    DrawGlowDot(p, 40, 10, 4, kAccentGreen, false);
    p.end();
    EXPECT_EQ(OpaqueAt(image, 10, 10), kAccentGreen);
    EXPECT_EQ(OpaqueAt(image, 40, 10), kAccentGreen);
    // 5.5 points out: in the 7-point halo, past the 4-point dot.
    EXPECT_NEAR(image.pixelColor(15, 10).alpha(), 0.3 * 255, 8);
    // Without the halo, pixel 45 (5.5 points from the centre) is fully clear, so the 4-point dot
    // leaves no ink there.
    EXPECT_EQ(image.pixelColor(45, 10).alpha(), 0);
}

TEST_P(ShapesTest, TabStripBackgroundEndsWithItsBorderLine) {
    QImage image = Canvas(100, 50);
    QPainter p(&image);
    // Only the width is passed, so the strip sets its own height; the checks below show it spans
    // rows 0 to 45, with the border colour on its last row.
    DrawTabStripBackground(p, 100);
    p.end();
    EXPECT_EQ(OpaqueAt(image, 50, 10), P()[0]);
    EXPECT_EQ(OpaqueAt(image, 50, 45), P()[6]);
    EXPECT_EQ(image.pixelColor(50, 46).alpha(), 0);
}

TEST_P(ShapesTest, WatermarkSitsInTheBottomRightCornerAtItsClampedWidth) {
    // A 2:1 picture, so every drawn height is half the drawn width: 190 wide gives 95 tall.
    QImage art(200, 100, QImage::Format_ARGB32);
    art.fill(Qt::red);
    struct Case {
        double width;
        double drawnWidth;
    };
    // Each case pairs a canvas width with the expected drawn width: 400 gives 190, 700 gives 252
    // and 1000 gives 330, so the share of the width shrinks as the canvas grows.
    for (const Case& c : {Case{400, 190}, Case{700, 252}, Case{1000, 330}}) {
        QImage image = Canvas(static_cast<int>(c.width), 300);
        QPainter p(&image);
        DrawWatermark(p, Rect{0, 0, c.width, 300}, art, 1);
        p.end();
        // Tolerance 0 against transparent: any painted pixel, however faint, counts as ink.
        const QRect ink = InkBounds(image, image.rect(), Qt::transparent, 0);
        EXPECT_NEAR(ink.width(), c.drawnWidth, 1) << c.width;
        EXPECT_NEAR(ink.height(), c.drawnWidth / 2, 1) << c.width;
        // The picture is anchored to the exclusive right and bottom edges, so the last ink lies at
        // width minus one and at row 299.
        EXPECT_EQ(ink.right(), c.width - 1);
        EXPECT_EQ(ink.bottom(), 299);
        // Fainter in the light theme.
        EXPECT_NEAR(image.pixelColor(ink.center()).alphaF(), IsDark() ? 1.0 : 0.45, 0.01);
    }
}

TEST_P(ShapesTest, WindowChromeColoursTheWindowAndItsNativeControls) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    const QPalette desktop = QApplication::palette();
    ApplyWindowChrome(&window);
    // A null widget is accepted and changes nothing checked here.
    ApplyWindowChrome(nullptr);
    EXPECT_EQ(field->palette().color(QPalette::Base), Col(P()[2]));
    EXPECT_EQ(field->palette().color(QPalette::Text), Col(P()[3]));
    // The menu and the box pick up their colours only when polished.
    QMenu menu(&window);
    menu.ensurePolished();  // as showing it does
    EXPECT_EQ(menu.palette().color(QPalette::Window), Col(P()[0]));
    // The box has no parent, so its colours cannot come from the window, yet the application
    // palette is still left as the desktop set it.
    QMessageBox box;
    box.ensurePolished();
    EXPECT_EQ(box.palette().color(QPalette::WindowText), Col(P()[3]));
    EXPECT_EQ(QApplication::palette(), desktop);  // still tells the desktop's appearance

    window.resize(40, 40);
    // The field is moved off the 40 by 40 window, so the grabbed pixel shows the window's own
    // background.
    field->setGeometry(100, 100, 10, 10);
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(OpaqueAt(shot, 20, 20), P()[0]);
}

// ThemeName labels the two instances Dark and Light.
INSTANTIATE_TEST_SUITE_P(Themes, ShapesTest, ::testing::Values(ThemeMode::kDark, ThemeMode::kLight),
                         test::ThemeName);

class TextTest : public BothThemes {
  protected:
    // Ink of `text` drawn into `r` on a 300 x 100 picture.
    QRect DrawnInk(const Rect& r, const QString& text, uint32_t flags, double tracking = 0) {
        // Each call starts a fresh canvas, so image_ holds only the latest drawing, which callers
        // read after DrawnInk returns.
        image_ = Canvas(300, 100);
        QPainter p(&image_);
        DrawTrackedText(p, r, text, FontRole::kBody, P()[3], tracking, flags);
        p.end();
        return InkBounds(image_, image_.rect(), Qt::transparent, 0);
    }

    double Line() {
        // The painter is needed only to measure, so image_ serves as the device.
        QPainter p(&image_);
        return LineHeight(p, FontRole::kBody);
    }

    // Starts at 1 by 1, so Line() has a device before any drawing.
    QImage image_ = Canvas(1, 1);
};

TEST_P(TextTest, FlagsPlaceTheLineInItsRect) {
    // The rect spans x 10 to 210 and y 10 to 60, a height of 50 points.
    const Rect r{10, 10, 210, 60};
    const double line = Line();
    // With a 20-point line, the middle top is round(10 + 15) = 25 and the bottom top is floor(60 -
    // 20) = 40.
    const double middleTop = std::round(10 + (50 - line) / 2);
    const double bottomTop = std::floor(60 - line);
    struct Case {
        uint32_t flags;
        double lineTop;
        const char* horizontal;
    };
    // Where flags conflict, bottom wins over middle and centre wins over right.
    const Case cases[] = {
        {0, 10, "left"},
        {kTextMiddle, middleTop, "left"},
        {kTextBottom, bottomTop, "left"},
        {kTextMiddle | kTextBottom, bottomTop, "left"},
        {kTextCentre | kTextMiddle, middleTop, "centre"},
        {kTextRight, 10, "right"},
        {kTextCentre | kTextRight, 10, "centre"},
    };
    for (const Case& c : cases) {
        const QRect ink = DrawnInk(r, QStringLiteral("Velmor Remote"), c.flags);
        ASSERT_FALSE(ink.isEmpty()) << c.flags;
        // Ink must lie within the expected line box, not merely near it.
        EXPECT_GE(ink.top(), c.lineTop) << c.flags;
        EXPECT_LT(ink.bottom(), c.lineTop + line) << c.flags;
        // Requiring a third of the line height rules out a few stray pixels passing for text.
        EXPECT_GT(ink.height(), line / 3) << c.flags;
        const std::string side = c.horizontal;
        if (side == "left") {
            EXPECT_NEAR(ink.left(), 10, 2) << c.flags;
        } else if (side == "right") {
            // 209 is the last pixel inside the exclusive right edge at 210.
            EXPECT_NEAR(ink.right(), 209, 2) << c.flags;
        } else {
            // (10 + 210) / 2.
            EXPECT_NEAR(ink.center().x(), 110, 2) << c.flags;
        }
        // Tolerance 6 needs at least one pixel in the theme's text colour itself, not just a
        // blend.
        EXPECT_TRUE(test::HasColourNear(image_, ink, P()[3], 6)) << c.flags;
    }
}

TEST_P(TextTest, ALineTooLongIsCutAtTheTailAndWrappingKeepsLinesThatFit) {
    const QString text = QStringLiteral("Allows remote audio playback and host microphone input");
    // At 300 points the whole sentence fits, and at 120 its tail must be cut.
    const QRect full = DrawnInk(Rect{0, 0, 300, 30}, text, 0);
    const QRect cut = DrawnInk(Rect{0, 0, 120, 30}, text, 0);
    EXPECT_GT(full.right(), 200);
    EXPECT_LT(cut.right(), 120);
    EXPECT_GT(cut.right(), 90);  // the ellipsis ends near the rect's end

    const double line = Line();
    const QRect wrapped = DrawnInk(Rect{0, 0, 120, 100}, text, kTextWrap);
    EXPECT_LT(wrapped.right(), 120);
    // More than two lines tall, so the text wrapped instead of being cut.
    EXPECT_GT(wrapped.height(), 2 * line);
    // Room for one and a half lines: only the first whole line is drawn, with no clipped second
    // line.
    const QRect firstOnly = DrawnInk(Rect{0, 0, 120, 1.5 * line}, text, kTextWrap);
    EXPECT_LT(firstOnly.bottom(), line);
}

// Tabs and captions are sized to their text's measured width, a fraction of a pixel
// included: such a line is drawn whole, never cut to its first letter.
TEST_P(TextTest, ALineInARectOfExactlyItsWidthIsDrawnWhole) {
    for (const QString& text : {QStringLiteral("vm"), QStringLiteral("Camera"),
                                QStringLiteral("velmor-b"), QStringLiteral("Alice")}) {
        double width = 0;
        {
            QPainter p(&image_);
            // Measured with the same role the drawing uses, fraction included.
            width = TextWidth(p, text, FontRole::kBody);
        }
        const QRect whole = DrawnInk(Rect{0, 0, 300, 30}, text, 0);
        // A fractional left edge makes the right edge, at 40.3 + width, fractional too.
        const QRect exact = DrawnInk(Rect{40.3, 0, 40.3 + width, 30}, text, 0);
        // Equal ink widths show that the exact-width rect cut nothing.
        EXPECT_EQ(exact.width(), whole.width()) << text.toStdString() << " in " << width;
    }
}

TEST_P(TextTest, TrackingSpreadsTheLetters) {
    const QRect plain = DrawnInk(Rect{0, 0, 300, 30}, QStringLiteral("YOUR ID"), 0);
    const QRect tracked = DrawnInk(Rect{0, 0, 300, 30}, QStringLiteral("YOUR ID"), 0, 2);
    EXPECT_NEAR(tracked.width() - plain.width(), 2 * 6, 2);  // seven letters, six gaps
}

TEST_P(TextTest, NothingForANullTextOrAnEmptyRect) {
    // A null QString draws nothing.
    EXPECT_TRUE(DrawnInk(Rect{0, 0, 100, 30}, QString(), 0).isEmpty());
    // Left equals right, so the rect is empty and nothing is drawn, even for one letter.
    EXPECT_TRUE(DrawnInk(Rect{50, 0, 50, 30}, QStringLiteral("x"), 0).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Themes, TextTest, ::testing::Values(ThemeMode::kDark, ThemeMode::kLight),
                         test::ThemeName);

class SymbolsTest : public BothThemes {};

TEST_P(SymbolsTest, EveryNamedSymbolIsEmbeddedAndDrawsInItsColour) {
    const char* names[] = {"xmark",
                           "doc.on.doc",
                           "checkmark",
                           "arrow.clockwise",
                           "rectangle.grid.2x2",
                           "clock.arrow.circlepath",
                           "bolt.fill",
                           "slider.horizontal.3",
                           "person.2",
                           "display",
                           "hand.raised.fill",
                           "hand.point.up.left.fill",
                           "folder.fill",
                           "mic.fill",
                           "video.fill"};
    for (const char* name : names) {
        // Each name must map to a path that exists.
        EXPECT_TRUE(QFile::exists(SymbolIconPath(name))) << name;
        QImage image = Canvas(40, 40);
        // An opaque background lets InkedWith compare pixels against blends of background and ink.
        image.fill(Col(P()[0]));
        QPainter p(&image);
        DrawSymbol(p, name, Rect{0, 0, 40, 40}, P()[4], 18);
        p.end();
        // Tolerance 30 ignores the faintest anti-aliased edge when sizing the symbol.
        const QRect ink = InkBounds(image, image.rect(), Col(P()[0]), 30);
        EXPECT_TRUE(InkedWith(image, image.rect(), P()[0], P()[4])) << name;
        // At most about 18 points tall (the cross is smaller), centred.
        EXPECT_GE(std::max(ink.width(), ink.height()), 12) << name;
        EXPECT_LT(std::max(ink.width(), ink.height()), 23) << name;
        // 20 is the centre of the 40-point rect.
        EXPECT_NEAR(ink.center().x(), 20, 2) << name;
        EXPECT_NEAR(ink.center().y(), 20, 2) << name;
    }
    // An unknown name has no path. Drawing it, an empty name or a zero-width rect leaves the
    // canvas untouched.
    EXPECT_TRUE(SymbolIconPath("no.such.symbol").isEmpty());
    QImage image = Canvas(40, 40);
    QPainter p(&image);
    DrawSymbol(p, "no.such.symbol", Rect{0, 0, 40, 40}, P()[4], 18);
    DrawSymbol(p, "", Rect{0, 0, 40, 40}, P()[4], 18);
    DrawSymbol(p, "xmark", Rect{0, 0, 0, 40}, P()[4], 18);
    p.end();
    EXPECT_TRUE(InkBounds(image, image.rect(), Qt::transparent, 0).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Themes, SymbolsTest,
                         ::testing::Values(ThemeMode::kDark, ThemeMode::kLight), test::ThemeName);

TEST(ImagesTest, BrandImagesAreInstalledAndTheWatermarkIsTheFirstThatLoads) {
    test::EnsureApplication();
    EXPECT_FALSE(LoadBrandLogo().isNull());
    EXPECT_FALSE(LoadBrandMark().isNull());
    // The same address on each call shows the mark is loaded once and kept.
    EXPECT_EQ(&LoadBrandMark(), &LoadBrandMark());  // loaded once

    velmor::test::TempDir dir;
    const auto path = [&dir](const char* name) {
        return QString::fromStdString((dir / name).string());
    };
    // The two sizes, 8x4 and 6x3, show which file a call returned.
    QImage(8, 4, QImage::Format_RGB32).save(path("citrus-dark.jpg"));
    QImage(6, 3, QImage::Format_RGB32).save(path("citrus-hero.jpg"));
    // A file that exists but does not decode, to show it is skipped just like a missing one.
    QFile broken(path("lemon_hero_branch.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    // The missing file is passed over for the next one.
    const QImage dark = FirstLoadableImage({path("missing.png"), path("citrus-dark.jpg")});
    EXPECT_EQ(dark.size(), QSize(8, 4));
    const QImage hero = FirstLoadableImage(
        {path("lemon_hero_branch.png"), path("citrus-hero.jpg"), path("citrus-dark.jpg")});
    // 6x3, not 8x4: the search stops at the first file that loads, in list order.
    EXPECT_EQ(hero.size(), QSize(6, 3));
    // Null when nothing in the list loads.
    EXPECT_TRUE(FirstLoadableImage({path("lemon_hero_branch.png")}).isNull());
}

}  // namespace
}  // namespace velmor::ui
