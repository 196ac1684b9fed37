#pragma once

#include <optional>

#include <QPointF>

class QMouseEvent;
class QWidget;

namespace velmor::ui {

// Moving the window by dragging its background. A left press on the background arms
// the drag; only a move of the held button past the platform's drag distance hands the
// move to the window manager. A press alone or a click never starts one: a move begun
// on the press would outlive a quick release that reached the window before the window
// manager took the pointer, and the window would then follow the pointer with no button
// held.
class BackgroundDrag {
  public:
    void Press(QPointF globalPosition) { pressedAt_ = globalPosition; }
    // The pointer moved with `leftHeld`: true once, when the window should move now.
    bool Moved(QPointF globalPosition, bool leftHeld, int dragDistance);
    void Release() { pressedAt_.reset(); }

    // Press, Moved and Release for `window`'s events; true when the event started a move.
    bool Follow(QWidget& window, const QMouseEvent& event);

  private:
    std::optional<QPointF> pressedAt_;
};

}  // namespace velmor::ui
