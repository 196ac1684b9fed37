/*
 * Holds one armed left-button press. Once the held pointer has moved far enough, it asks the
 * window's platform handle to start a window-manager move; Follow feeds mouse events to Press,
 * Moved and Release.
 */
#include "app/ui/background_drag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace velmor::ui {

bool BackgroundDrag::Moved(QPointF globalPosition, bool leftHeld, int dragDistance) {
    // A move with no armed press, or with the button up, disarms, so a stale press cannot start a
    // later drag.
    if (!pressedAt_ || !leftHeld) {
        pressedAt_.reset();
        return false;
    }
    // The distance is Manhattan. With a drag distance of 10, a move of 6 right and 5 down (11)
    // starts the move, but 6 and 3 (9) does not.
    if ((globalPosition - *pressedAt_).manhattanLength() < dragDistance)
        return false;
    pressedAt_.reset();
    return true;
}

bool BackgroundDrag::Follow(QWidget& window, const QMouseEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
            if (event.button() == Qt::LeftButton)
                Press(event.globalPosition());
            return false;
        case QEvent::MouseButtonRelease:
            Release();
            return false;
        case QEvent::MouseMove: {
            if (!Moved(event.globalPosition(), event.buttons().testFlag(Qt::LeftButton),
                       QApplication::startDragDistance()))
                return false;
            QWindow* handle = window.window()->windowHandle();
            return handle != nullptr && handle->startSystemMove();
        }
        default:
            return false;
    }
}

}  // namespace velmor::ui
