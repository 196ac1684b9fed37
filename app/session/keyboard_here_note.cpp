/*
 * A fixed-height band across the top of its parent, showing one fixed message on a coloured
 * background. The constructor sizes it to the parent's width and watches the parent, whose Resize
 * events keep that width; it starts hidden and lets mouse events through.
 */
#include "app/session/keyboard_here_note.h"

#include <QEvent>
#include <QPainter>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"

namespace velmor::app {

KeyboardHereNote::KeyboardHereNote(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a parent it gets no geometry and no filter.
    if (parent != nullptr) {
        setGeometry(0, 0, parent->width(), kHeight);
        parent->installEventFilter(this);
    }
    hide();
}

QString KeyboardHereNote::Text() {
    return QStringLiteral(
        "The keyboard is back on this computer - Ctrl+Alt+0 or a click on the picture gives it "
        "to the session again.");
}

bool KeyboardHereNote::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(0, 0, parentWidget()->width(), kHeight);
    }
    return QWidget::eventFilter(watched, event);
}

void KeyboardHereNote::paintEvent(QPaintEvent* /*event*/) {
    const ui::Palette& c = ui::P();
    QPainter p(this);
    const ui::Rect band{0, 0, static_cast<double>(width()), static_cast<double>(height())};
    ui::FillSolid(p, band, c[2]);
    ui::FillSolid(p, ui::Rect{0, band.bottom - 1, band.right, band.bottom}, c[14]);
    // The text sits 12 pixels in from each side, above the one-pixel bottom line.
    ui::DrawLine(p, ui::Rect{12, 0, band.right - 12, band.bottom - 1}, Text(), ui::FontRole::kSmall,
                 c[14], ui::kTextCentre);
}

}  // namespace velmor::app
