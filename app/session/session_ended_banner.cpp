/*
 * Draws an ended session's card over a dimmed copy of its parent. The constructor sizes the banner
 * to its parent and installs itself as the parent's event filter, so each later parent resize
 * refits it. paintEvent lays out a centred card whose height follows the wrapped headline and
 * detail.
 */
#include "app/session/session_ended_banner.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"

namespace velmor::app {
namespace {

constexpr double kCardWidth = 460;
// The least the card takes: a headline and two lines of detail.
constexpr double kCardMinHeight = 128;
constexpr double kCardTop = 48;
constexpr double kPadding = 22;
constexpr double kHeadlineTop = 16;
constexpr double kHeadlineMinHeight = 28;
constexpr double kDetailGap = 6;
constexpr double kBottomMargin = 12;

}  // namespace

SessionEndedBanner::SessionEndedBanner(QString headline, QString detail, QWidget* parent)
    : QWidget(parent), headline_(std::move(headline)), detail_(std::move(detail)) {
    // Without a parent the banner keeps its default geometry and follows no resize.
    if (parent != nullptr) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    show();
    raise();
}

bool SessionEndedBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The filter only watches; the base result lets the resize reach the parent as usual.
    return QWidget::eventFilter(watched, event);
}

void SessionEndedBanner::paintEvent(QPaintEvent* /*event*/) {
    const ui::Palette& c = ui::P();
    QPainter p(this);
    QColor dim(0, 0, 0);
    dim.setAlphaF(0.55);
    p.fillRect(rect(), dim);
    // A view narrower than 460 plus both paddings shrinks the card. For example, a 400-wide view
    // gives width 356, left 22 and text width 312.
    const double width = std::min(kCardWidth, static_cast<double>(this->width()) - 2 * kPadding);
    const double left = (this->width() - width) / 2;
    const double textWidth = width - 2 * kPadding;
    // The card grows with its words: a long host name takes more lines, none of them cut.
    const double headlineWrapped =
        ui::WrappedTextHeight(this, headline_, ui::FontRole::kBodyLarge, textWidth);
    const double headlineHeight = std::max(kHeadlineMinHeight, headlineWrapped);
    const double detailTop = kHeadlineTop + headlineHeight + kDetailGap;
    const double detailHeight =
        ui::WrappedTextHeight(this, detail_, ui::FontRole::kBody, textWidth);
    // Example: a one-line headline (28) puts the detail at 16+28+6=50. A 40-high detail then needs
    // 50+40+12=102, so the minimum 128 wins.
    const double height = std::max(kCardMinHeight, detailTop + detailHeight + kBottomMargin);
    const ui::Rect card{left, kCardTop, left + width, kCardTop + height};
    ui::FrameRoundRectAA(p, card, 12, c[2], c[16]);
    const double textLeft = card.left + kPadding;
    const double textRight = card.right - kPadding;
    const ui::Rect headline{textLeft, card.top + kHeadlineTop, textRight,
                            card.top + kHeadlineTop + headlineHeight};
    // One line sits in the middle of its room; more fill it from the top.
    ui::DrawTrackedText(p, headline, headline_, ui::FontRole::kBodyLarge, c[3], 0,
                        headlineWrapped <= kHeadlineMinHeight ? ui::kTextMiddle : ui::kTextWrap);
    ui::DrawTrackedText(
        p, ui::Rect{textLeft, card.top + detailTop, textRight, card.bottom - kBottomMargin},
        detail_, ui::FontRole::kBody, c[4], 0, ui::kTextWrap);
}

}  // namespace velmor::app
