/*
 * Places and draws a tooltip bubble. TooltipBubbleRect derives the rect from the anchor and the
 * text's Small-role width, and DrawTooltipBubble frames that rect and centres the text in colours
 * chosen by IsDark.
 */
#include "app/ui/tooltip.h"

#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

constexpr double kPadding = 14;
constexpr double kHeight = 22;
constexpr double kGap = 4;
constexpr double kHighestTop = 30;

}  // namespace

// The text is measured in the font it is drawn with, so it always fits its bubble.
Rect TooltipBubbleRect(const QPainter& p, const Rect& anchor, const QString& text) {
    const double width = TextWidth(p, text, FontRole::kSmall) + kPadding;
    const double left = (anchor.left + anchor.right - width) / 2;
    double top = anchor.top - kHeight - kGap;
    // For anchor (100, 40, 140, 60) and text 50 wide: the width is 64, left is 88, and top is 40 -
    // 22 - 4 = 14, which is under 30, so the bubble moves below to top 64.
    if (top < kHighestTop) {
        top = anchor.bottom + kGap;
    }
    return Rect{left, top, left + width, top + kHeight};
}

void DrawTooltipBubble(QPainter& p, const Rect& anchor, const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    const bool dark = IsDark();
    const Rect bubble = TooltipBubbleRect(p, anchor, text);
    FrameRoundRectAA(p, bubble, 5, dark ? 0x362618 : 0xF8F4F0, dark ? 0x694B32 : 0xD2C8BE);
    DrawTrackedText(p, bubble, text, FontRole::kSmall, dark ? 0xE1F8FF : 0x201208, 0,
                    kTextCentre | kTextMiddle);
}

}  // namespace velmor::ui
