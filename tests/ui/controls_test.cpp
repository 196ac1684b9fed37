/*
 * Draws the app's controls onto test canvases in both the dark and the light theme and checks
 * sampled pixels against the theme palette and fixed accent colours. Rows pairs each control and
 * state with a draw call and the fill, stroke and ink colours it must show. The first test draws
 * every row and samples the top edge, the left interior and the inner area. The other tests check
 * where a toggle's dot and label and a dropdown's glyph land, where a tooltip bubble sits relative
 * to its anchor, and that tooltip text keeps its full width and margins inside the bubble.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/controls.h"
#include "app/ui/text_drawing.h"
#include "app/ui/tooltip.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

using test::BothThemes;
using test::Canvas;
using test::InkBounds;
using test::InkedWith;
using test::OpaqueAt;

// Parameterised by theme mode; P() and IsDark() give the palette and darkness of the current mode.
class ControlsTest : public BothThemes {};

// One control in one state and the colours it must show.
struct Row {
    const char* name;
    std::function<void(QPainter&, const Rect&)> draw;
    // The expected colour at x 2, halfway down, inside the frame.
    uint32_t fill;
    // The expected colour at the middle of the top edge, where the frame line runs.
    uint32_t stroke;
    // The colour of the label or icon, compared only when it differs from fill.
    uint32_t ink;
    // Icon rows are drawn on a 24 x 24 canvas; all others use 140 x 34.
    bool icon = false;
};

// c is the current theme's palette, and dark selects the theme-specific constants of the two clear
// rows. Each lambda copies label, so the rows stay usable after Rows returns.
std::vector<Row> Rows(const Palette& c, bool dark) {
    const QString label = QStringLiteral("Connect");
    return {
        {"push disabled",
         [=](QPainter& p, const Rect& r) { DrawPushButton(p, r, label, true, true, true); }, c[2],
         kDarkGreen, c[5]},
        {"push primary",
         [=](QPainter& p, const Rect& r) { DrawPushButton(p, r, label, false, true, false); },
         kAccentGreen, kAccentGreen, c[10]},
        {"push primary hover",
         [=](QPainter& p, const Rect& r) { DrawPushButton(p, r, label, true, true, false); },
         kDarkGreen, kDarkGreen, c[10]},
        {"push plain",
         [=](QPainter& p, const Rect& r) { DrawPushButton(p, r, label, false, false, false); },
         c[1], kDarkGreen, c[4]},
        {"push plain hover",
         [=](QPainter& p, const Rect& r) { DrawPushButton(p, r, label, true, false, false); }, c[8],
         c[5], c[3]},
        {"toggle disabled",
         [=](QPainter& p, const Rect& r) { DrawToggleButton(p, r, label, true, true, true); }, c[2],
         kDarkGreen, c[5]},
        {"toggle on",
         [=](QPainter& p, const Rect& r) { DrawToggleButton(p, r, label, true, true, false); },
         kAccentGreen, kAccentGreen, c[10]},
        {"toggle off",
         [=](QPainter& p, const Rect& r) { DrawToggleButton(p, r, label, false, false, false); },
         c[2], kDarkGreen, c[3]},
        {"toggle off hover",
         [=](QPainter& p, const Rect& r) { DrawToggleButton(p, r, label, false, true, false); },
         c[8], c[5], c[3]},
        {"dropdown", [=](QPainter& p, const Rect& r) { DrawDropdownButton(p, r, label, false); },
         c[2], kDarkGreen, c[3]},
        {"dropdown hover",
         [=](QPainter& p, const Rect& r) { DrawDropdownButton(p, r, label, true); }, c[8], c[5],
         c[3]},
        {"sub-tab", [=](QPainter& p, const Rect& r) { DrawSubTab(p, r, label, false, false); },
         c[1], c[6], c[4]},
        {"sub-tab hover", [=](QPainter& p, const Rect& r) { DrawSubTab(p, r, label, false, true); },
         c[8], c[7], c[3]},
        {"sub-tab selected",
         [=](QPainter& p, const Rect& r) { DrawSubTab(p, r, label, true, true); }, c[8], c[12],
         c[3]},
        {"input", [=](QPainter& p, const Rect& r) { DrawInputFrame(p, r, false); }, c[2],
         kDarkGreen, c[2]},
        {"input focused", [=](QPainter& p, const Rect& r) { DrawInputFrame(p, r, true); }, c[2],
         kAccentGreen, c[2]},
        {"session menu", [=](QPainter& p, const Rect& r) { DrawSessionMenuButton(p, r, false); },
         c[0], c[6], c[4]},
        {"session menu hover",
         [=](QPainter& p, const Rect& r) { DrawSessionMenuButton(p, r, true); }, c[1], kDarkGreen,
         c[3]},
        {"clear", [=](QPainter& p, const Rect& r) { DrawClearIconButton(p, r, false); }, c[1],
         kDarkGreen, dark ? 0x5055D7u : 0x373CC3u, true},
        {"clear hover", [=](QPainter& p, const Rect& r) { DrawClearIconButton(p, r, true); },
         dark ? 0x161238u : 0xEBEBFFu, 0x4B4BEB, 0x4B4BEB, true},
        {"copy", [=](QPainter& p, const Rect& r) { DrawCopyIconButton(p, r, false, false); }, c[2],
         kDarkGreen, c[4], true},
        {"copy hover", [=](QPainter& p, const Rect& r) { DrawCopyIconButton(p, r, true, false); },
         kAccentTint, kDarkGreen, kAccentGreen, true},
        {"copy copied", [=](QPainter& p, const Rect& r) { DrawCopyIconButton(p, r, true, true); },
         kAccentTint, kAccentGreen, kAccentGreen, true},
        {"refresh", [=](QPainter& p, const Rect& r) { DrawRefreshIconButton(p, r, false); }, c[2],
         kDarkGreen, c[4], true},
        {"refresh hover", [=](QPainter& p, const Rect& r) { DrawRefreshIconButton(p, r, true); },
         kAccentTint, kDarkGreen, kAccentGreen, true},
    };
}

TEST_P(ControlsTest, EachStateShowsItsFillStrokeAndInk) {
    for (const Row& row : Rows(P(), IsDark())) {
        // For a 140 x 34 button, midX is 70 and midY is 17; for a 24 x 24 icon, both are 12.
        const Rect r = row.icon ? Rect{0, 0, 24, 24} : Rect{0, 0, 140, 34};
        QImage image = Canvas(static_cast<int>(r.right), static_cast<int>(r.bottom));
        QPainter p(&image);
        row.draw(p, r);
        p.end();
        const int midX = static_cast<int>(r.right / 2);
        const int midY = static_cast<int>(r.bottom / 2);
        EXPECT_EQ(OpaqueAt(image, midX, 0), row.stroke) << row.name;
        EXPECT_EQ(OpaqueAt(image, 2, midY), row.fill) << row.name;
        // On the transparent canvas, a rounded corner leaves the top-left pixel less than fully
        // opaque.
        EXPECT_EQ(image.pixelColor(0, 0).alpha() < 255, true) << row.name;  // rounded corner
        // The two input rows use c[2] for both fill and ink, leaving no ink to tell apart, so they
        // skip this check.
        if (row.ink != row.fill) {
            // The area is inset 3 pixels to stay clear of the frame line and its anti-aliasing.
            EXPECT_TRUE(InkedWith(image, image.rect().adjusted(3, 3, -3, -3), row.fill, row.ink))
                << row.name;
        }
    }
}

TEST_P(ControlsTest, LabelsSitWhereTheirControlPutsThem) {
    const Palette& c = P();
    QImage image = Canvas(200, 34);
    QPainter p(&image);
    DrawToggleButton(p, Rect{0, 0, 200, 34}, QStringLiteral("Camera"), true, false, false);
    p.end();
    // The dot glows 16 points in; the label starts 28 points in.
    EXPECT_EQ(OpaqueAt(image, 16, 17), c[10]);
    // The search starts at x 26, past the dot at 16, so only the label's ink against the accent
    // fill is measured.
    const QRect label = InkBounds(image, QRect(26, 4, 170, 26), Col(kAccentGreen), 90);
    EXPECT_NEAR(label.left(), 28, 2);

    QImage dropdown = Canvas(200, 34);
    QPainter q(&dropdown);
    DrawDropdownButton(q, Rect{0, 0, 200, 34}, QStringLiteral("Adaptive"), false);
    q.end();
    // On a 200-wide button the search spans x 166 to 196, around the glyph's slot at 172 to 194.
    const QRect glyph = InkBounds(dropdown, QRect(166, 4, 30, 26), Col(c[2]), 90);
    ASSERT_FALSE(glyph.isEmpty());
    EXPECT_NEAR(glyph.center().x(), 183, 2);  // centred in right-28 .. right-6
    EXPECT_TRUE(InkedWith(dropdown, QRect(166, 4, 30, 26), c[2], c[4]));
}

TEST_P(ControlsTest, TooltipGoesAboveItsAnchorUnlessThatLeavesTheTop) {
    QImage image = Canvas(300, 120);
    QPainter p(&image);
    const QString text = QStringLiteral("Copy the access code");
    // Anchors are (left, top, right, bottom). The first anchor's top is at 60, so the bubble ends
    // 4 above it, at 56, and is 22 high. The second anchor's top is at 20, which would put the
    // bubble's top at 20 - 4 - 22 = -6, above the canvas. So that bubble moves to 4 below the
    // anchor's bottom, at 44.
    const Rect above = TooltipBubbleRect(p, Rect{100, 60, 140, 80}, text);
    const Rect below = TooltipBubbleRect(p, Rect{100, 20, 140, 40}, text);
    EXPECT_DOUBLE_EQ(above.top, 34);
    EXPECT_DOUBLE_EQ(above.bottom, 56);
    EXPECT_DOUBLE_EQ(below.top, 44);
    // The bubble is centred on the anchor: (100 + 140) / 2 = 120.
    EXPECT_DOUBLE_EQ((above.left + above.right) / 2, 120);
    // With empty text no bubble is drawn: no pixel of the canvas differs from transparent.
    DrawTooltipBubble(p, Rect{100, 60, 140, 80}, QString());
    p.end();
    EXPECT_TRUE(InkBounds(image, image.rect(), Qt::transparent, 0).isEmpty());
}

TEST_P(ControlsTest, TooltipTextIsNeverCut) {
    const bool dark = IsDark();
    const uint32_t fill = dark ? 0x362618 : 0xF8F4F0;
    const uint32_t ink = dark ? 0xE1F8FF : 0x201208;
    // A short word, a long sentence, a run of a wide capital and text with a mark below the line.
    for (const QString& text :
         {QStringLiteral("Copy"), QStringLiteral("Generate a new access code"),
          QStringLiteral("WWWWWWWWWWWWWWWWWWWW"), QStringLiteral("Ștergere istoric")}) {
        // The reference width comes from the text drawn unconstrained on the tooltip's own fill,
        // so its anti-aliased edges blend as they do inside the bubble.
        QImage free = Canvas(600, 30);
        free.fill(Col(fill));
        QPainter f(&free);
        DrawTrackedText(f, Rect{0, 0, 600, 30}, text, FontRole::kSmall, ink, 0, 0);
        f.end();
        const int fullWidth = InkBounds(free, free.rect(), Col(fill), 90).width();

        QImage image = Canvas(600, 120);
        QPainter p(&image);
        const Rect anchor{280, 80, 320, 100};
        const Rect bubble = TooltipBubbleRect(p, anchor, text);
        DrawTooltipBubble(p, anchor, text);
        p.end();
        // Two pixels in from the bubble's left edge, at y 65 above the anchor's top at 80, the
        // bubble shows its fill.
        EXPECT_EQ(OpaqueAt(image, static_cast<int>(bubble.left) + 2, 65), fill);
        // Clear of the frame's line, also where its corners curve.
        const QRect inside(static_cast<int>(bubble.left) + 3, static_cast<int>(bubble.top) + 4,
                           static_cast<int>(bubble.Width()) - 5, 15);
        const QRect drawn = InkBounds(image, inside, Col(fill), 90);
        // A width within 1 pixel of the unconstrained width means no glyph was clipped or
        // squeezed.
        EXPECT_NEAR(drawn.width(), fullWidth, 1) << text.toStdString();
        // The text keeps at least 4 pixels from each side of the bubble.
        EXPECT_GE(drawn.left(), bubble.left + 4) << text.toStdString();
        EXPECT_LE(drawn.right(), bubble.right - 4) << text.toStdString();
    }
}

// Every TEST_P above runs once per theme, named by test::ThemeName.
INSTANTIATE_TEST_SUITE_P(Themes, ControlsTest,
                         ::testing::Values(ThemeMode::kDark, ThemeMode::kLight), test::ThemeName);

}  // namespace
}  // namespace velmor::ui
