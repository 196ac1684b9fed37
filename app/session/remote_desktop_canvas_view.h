#pragma once

#include <QCursor>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QSinglePointEvent>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/session/canvas_frame_slot.h"
#include "app/session/canvas_geometry.h"
#include "app/session/canvas_input.h"

namespace velmor {
class ViewerSession;
}

namespace velmor::app {

// The keys that choose a session's view: Ctrl+Alt+1 1:1, Ctrl+Alt+2 fit, Ctrl+Alt+3
// stretch. They stay the window's while a canvas sends every other key to its host.
QKeySequence ViewShortcut(CanvasScaling mode);
// The key that gives the keyboard back to this computer while a canvas holds it, and
// hands it to the canvas again: Ctrl+Alt+0, beside the view keys.
QKeySequence KeyboardReleaseShortcut();

// The view that fills a session's tab: shows the host's picture, shows the host's
// cursor shape while the pointer is over it, and turns mouse, wheel and key events
// into input packets for its session. Main thread only; pictures arrive through the
// session's frame slot.
class RemoteDesktopCanvasView : public QWidget {
    Q_OBJECT

  public:
    RemoteDesktopCanvasView(std::shared_ptr<CanvasFrameSlot> frames, LocalKeyboard keyboard,
                            QWidget* parent = nullptr);
    ~RemoteDesktopCanvasView() override;

    // Linked at attach, cleared at detach; without a session nothing is sent. Clearing
    // it first releases what this canvas holds pressed on the host.
    void SetSession(std::shared_ptr<ViewerSession> session);
    const std::shared_ptr<ViewerSession>& Session() const { return session_; }

    CanvasScaling ScalingMode() const { return scaling_; }
    // A change of mode shows a 1:1 picture's middle again.
    void SetScalingMode(CanvasScaling mode);
    // The activity line of the 1:1 view as it is now (OneToOneLine, or kOneToOneLine while
    // its scale is not known), taken as said: only a later change of scale is said again.
    std::string TakeOneToOneLine();
    // The picture's scale may have changed: the host said the size of its shown screen
    // anew (the session holds it), or a picture of another size came. A 1:1 view whose
    // scale changed says so.
    void FollowPictureScale();
    // Where the picture lies in the view now.
    QRectF PictureArea() const;
    // The pointer rests where it pans a 1:1 picture, which has further to go that way.
    bool Panning() const;
    uint32_t HostWidth() const { return hostWidth_; }
    uint32_t HostHeight() const { return hostHeight_; }
    // The picture being shown (empty before the first); shares the canvas's pixels.
    const QImage& ShownImage() const { return shown_; }
    // Why no picture comes (the host cannot read its display), in words drawn across the
    // black view until a picture does; empty: nothing is said.
    void SetNoPictureReason(const QString& why);
    const QString& NoPictureReason() const { return noPictureReason_; }

    // One "CURS" body from the host.
    void ProcessCursorPacket(std::span<const uint8_t> packet);
    // The cursor the canvas shows: the host's shape while the host reports it visible
    // and known, else the arrow.
    QCursor EffectiveCursor() const;

    // Key ups and button ups for everything held, sent now (focus loss, tab switch,
    // detach).
    void ReleaseHeldInput();
    // A key release is being held back to see whether its repeat press follows.
    bool HoldsKeyRelease() const { return pendingRelease_.Holding(); }
    // Keys typed into the canvas go to the host (the release key took them back: they
    // stay local until it is pressed again or the picture is clicked).
    bool KeyboardCaptured() const { return captured_; }
    // The canvas holds the X server's keyboard: the window manager's shortcuts reach
    // the host too.
    bool HoldsKeyboardGrab() const { return keyboardGrabber() == this; }

    struct PresentStats {
        uint64_t presents = 0;
        uint64_t paints = 0;
    };
    PresentStats Stats() const { return stats_; }

  public slots:
    // Takes the newest picture from the slot and schedules one repaint.
    void PresentPending();

  signals:
    // The keyboard went back to this computer (false) or to the session (true).
    void KeyboardCapturedChanged(bool captured);
    // The 1:1 view's scale changed from the one last said, as `line` says: another screen
    // of the host was chosen, or its screens changed.
    void OneToOneScaleChanged(const QString& line);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    // Linked to a session the host still streams: input goes out and is tracked.
    bool Linked() const;
    void Send(const InputPacket& packet);
    // Where this view lies on its window's device pixels now.
    DeviceGrid Grid() const;
    // Where a pointer event happened in this view, to the device pixel.
    QPointF ExactPosition(const QSinglePointEvent& event) const;
    std::optional<HostPoint> HostPointAt(QPointF position) const;
    void MoveHostPointerTo(QPointF position);
    void SendButton(QMouseEvent* event, bool down);
    void SendKeyRelease(std::optional<CanvasKey> key);
    // Sends the held key release, if any: the next event came and was not its pair.
    void FlushKeyRelease();
    void ApplyCursor();
    void SetCaptured(bool captured);
    // Keys typed here are the host's: the canvas is linked and has not given them back.
    bool TakesKeys() const { return session_ && captured_; }
    // Takes or lets go of the X keyboard grab as the focus, the pointer and the
    // capture now say.
    void UpdateKeyboardGrab();
    // The host's locks become this computer's whenever the tab takes the keyboard (its
    // session starts, a click, the focus back, the release key again): they may have
    // changed here while the keyboard was elsewhere.
    void TellLocksWhenKeyboardTaken();
    // The virtual key a key event sends: its place's, or the navigation key a keypad
    // key is here without Num Lock. A release sends what its press sent.
    uint16_t VirtualKeyOf(const QKeyEvent& event) const;
    // A pointer resting near an edge of a 1:1 picture larger than the view pans it, tick
    // by tick, until the picture's edge shows.
    void FollowPointerToEdge(QPointF pointer);
    void PanTick();
    void DrawNoPictureReason(QPainter& painter) const;
    std::optional<std::string> OneToOneLineNow() const;

    std::shared_ptr<CanvasFrameSlot> frames_;
    LocalKeyboard keyboard_;
    // The virtual key each key still down (by hardware code) sent when pressed.
    std::map<uint32_t, uint16_t> keysSent_;
    bool keyboardTaken_ = false;
    std::shared_ptr<ViewerSession> session_;
    std::optional<CanvasPicture> picture_;
    QImage shown_;
    QString noPictureReason_;
    uint32_t hostWidth_ = 0;
    uint32_t hostHeight_ = 0;
    CanvasScaling scaling_ = CanvasScaling::kFit;
    // The 1:1 view's line last said.
    std::string oneToOneSaid_;
    QPointF pan_ = kCentredPan;
    QPointF pointer_;
    QTimer* panTimer_;
    HeldInput held_;
    PendingRelease pendingRelease_;
    QTimer* releaseTimer_;
    uint64_t lastPointer_ = 0;
    WheelAccumulator wheelX_;
    WheelAccumulator wheelY_;
    QHash<quint64, QCursor> cursorCache_;
    std::optional<QCursor> remoteCursor_;
    bool remoteCursorVisible_ = true;
    PresentStats stats_;
    bool captured_ = true;
    bool pointerInside_ = false;
};

}  // namespace velmor::app
