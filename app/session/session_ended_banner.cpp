#include "app/session/session_ended_banner.h"

#include <QEvent>
#include <QPainter>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"

namespace velmor::app {
namespace {

constexpr double kCardWidth = 460;
constexpr double kCardHeight = 128;
constexpr double kCardTop = 48;
constexpr double kPadding = 22;

}  // namespace

SessionEndedBanner::SessionEndedBanner(QString headline, QString detail, QWidget* parent)
    : QWidget(parent), headline_(std::move(headline)), detail_(std::move(detail)) {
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
    return QWidget::eventFilter(watched, event);
}

void SessionEndedBanner::paintEvent(QPaintEvent* /*event*/) {
    const ui::Palette& c = ui::P();
    QPainter p(this);
    QColor dim(0, 0, 0);
    dim.setAlphaF(0.55);
    p.fillRect(rect(), dim);
    const double width = std::min(kCardWidth, static_cast<double>(this->width()) - 2 * kPadding);
    const double left = (this->width() - width) / 2;
    const ui::Rect card{left, kCardTop, left + width, kCardTop + kCardHeight};
    ui::FrameRoundRectAA(p, card, 12, c[2], c[16]);
    ui::DrawLine(
        p, ui::Rect{card.left + kPadding, card.top + 16, card.right - kPadding, card.top + 44},
        headline_, ui::FontRole::kBodyLarge, c[3], 0);
    ui::DrawTrackedText(
        p, ui::Rect{card.left + kPadding, card.top + 50, card.right - kPadding, card.bottom - 12},
        detail_, ui::FontRole::kBody, c[4], 0, ui::kTextWrap);
}

}  // namespace velmor::app
