#include "app/session/remote_desktop_canvas_view.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "app/session/one_to_one_line.h"
#include "app/ui/palette.h"
#include "app/ui/text_drawing.h"
#include "base/logger.h"
#include "protocol/virtual_key_map.h"
#include "viewer/cursor_packet.h"
#include "viewer/viewer_session.h"

namespace velmor::app {
namespace {

// How long a key release waits for the press that would make it half of a repeat.
constexpr int kReleaseHoldMs = 30;
// The cursor cache is emptied before it grows past this many shapes.
constexpr int kMaxCachedCursors = 64;
constexpr double kWheelUnitsPerNotch = 120.0;
// Touchpads report pixels: this many make one notch.
constexpr double kPixelsPerNotch = 10.0;
// Edge panning of a 1:1 picture: the band along the view's edges where the pointer pans
// it, the most it moves a tick, and the tick (a display frame).
constexpr double kEdgeZone = 32.0;
constexpr double kMaxPanStep = 24.0;
constexpr int kPanTickMs = 16;
// Why no picture comes: at most this wide, in the middle of the black view.
constexpr double kReasonWidth = 520;
constexpr double kReasonMargin = 24;

bool IsReleaseKey(const QKeyEvent& key) {
    return QKeySequence(key.keyCombination()) == KeyboardReleaseShortcut();
}

// The keys that act on this computer while the canvas has the keyboard.
bool IsLocalKey(const QKeyEvent& key) {
    const QKeySequence pressed(key.keyCombination());
    for (const CanvasScaling mode :
         {CanvasScaling::kOneToOne, CanvasScaling::kFit, CanvasScaling::kStretch}) {
        if (pressed == ViewShortcut(mode))
            return true;
    }
    return IsReleaseKey(key);
}

QCursor CursorFromShape(const CursorShapeDefinition& shape) {
    const QImage image(shape.bgra.data(), shape.width, shape.height, shape.width * 4,
                       QImage::Format_ARGB32);
    return QCursor(QPixmap::fromImage(image.copy()), shape.hotX, shape.hotY);
}

}  // namespace

QKeySequence ViewShortcut(CanvasScaling mode) {
    const Qt::Key digit = mode == CanvasScaling::kOneToOne ? Qt::Key_1
                          : mode == CanvasScaling::kFit    ? Qt::Key_2
                                                           : Qt::Key_3;
    return QKeySequence(Qt::CTRL | Qt::ALT | digit);
}

QKeySequence KeyboardReleaseShortcut() {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0);
}

RemoteDesktopCanvasView::RemoteDesktopCanvasView(std::shared_ptr<CanvasFrameSlot> frames,
                                                 LocalKeyboard keyboard, QWidget* parent)
    : QWidget(parent),
      frames_(std::move(frames)),
      keyboard_(std::move(keyboard)),
      panTimer_(new QTimer(this)),
      releaseTimer_(new QTimer(this)) {
    // A repeat's press arrives with its release or right after it; a release still
    // alone after this is a real one.
    releaseTimer_->setSingleShot(true);
    releaseTimer_->setInterval(kReleaseHoldMs);
    connect(releaseTimer_, &QTimer::timeout, this, &RemoteDesktopCanvasView::FlushKeyRelease);
    panTimer_->setInterval(kPanTickMs);
    connect(panTimer_, &QTimer::timeout, this, &RemoteDesktopCanvasView::PanTick);
    // Every pixel is painted by paintEvent: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
}

RemoteDesktopCanvasView::~RemoteDesktopCanvasView() {
    if (frames_)
        frames_->SetWake({});
}

void RemoteDesktopCanvasView::SetSession(std::shared_ptr<ViewerSession> session) {
    if (session_ && session != session_)
        ReleaseHeldInput();
    session_ = std::move(session);
    UpdateKeyboardGrab();
}

void RemoteDesktopCanvasView::SetScalingMode(CanvasScaling mode) {
    if (mode != scaling_)
        pan_ = kCentredPan;
    scaling_ = mode;
    panTimer_->stop();
    update();
}

QRectF RemoteDesktopCanvasView::PictureArea() const {
    return PictureRect(size(), shown_.size(), scaling_, Grid(), pan_);
}

DeviceGrid RemoteDesktopCanvasView::Grid() const {
    const double ratio = devicePixelRatioF();
    return {ratio, mapTo(window(), QPointF(0, 0)) * ratio};
}

// Qt derives a widget's event position from the global one, which it rounds to whole
// logical pixels: under a ratio of 1.5 or 2 that loses device pixels. The position in
// the window is the device position over the ratio, exact.
QPointF RemoteDesktopCanvasView::ExactPosition(const QSinglePointEvent& event) const {
    return event.scenePosition() - mapTo(window(), QPointF(0, 0));
}

bool RemoteDesktopCanvasView::Panning() const {
    return panTimer_->isActive();
}

void RemoteDesktopCanvasView::PresentPending() {
    std::optional<CanvasPicture> next = frames_ ? frames_->Take() : std::nullopt;
    if (!next)
        return;
    if (picture_)
        frames_->Recycle(std::move(*picture_));
    picture_ = std::move(next);
    const bool resized = picture_->width != hostWidth_ || picture_->height != hostHeight_;
    hostWidth_ = picture_->width;
    hostHeight_ = picture_->height;
    if (resized)
        FollowPictureScale();
    // BGRA with an ignored fourth byte is what RGB32 holds in memory on this
    // little-endian machine: the picture is drawn from the received bytes as they are.
    shown_ =
        QImage(picture_->pixels.data(), static_cast<int>(hostWidth_), static_cast<int>(hostHeight_),
               static_cast<qsizetype>(hostWidth_) * 4, QImage::Format_RGB32);
    ++stats_.presents;
    update();
}

std::optional<std::string> RemoteDesktopCanvasView::OneToOneLineNow() const {
    const HostScreenSize screen =
        DecodeHostScreenSize(session_ ? session_->hostScreenSize.load() : 0);
    return OneToOneLine(screen, hostWidth_, hostHeight_);
}

std::string RemoteDesktopCanvasView::TakeOneToOneLine() {
    oneToOneSaid_ = OneToOneLineNow().value_or(kOneToOneLine);
    return oneToOneSaid_;
}

void RemoteDesktopCanvasView::FollowPictureScale() {
    if (scaling_ != CanvasScaling::kOneToOne)
        return;
    const std::optional<std::string> line = OneToOneLineNow();
    if (!line || *line == oneToOneSaid_)
        return;
    oneToOneSaid_ = *line;
    emit OneToOneScaleChanged(QString::fromStdString(*line));
}

void RemoteDesktopCanvasView::SetNoPictureReason(const QString& why) {
    noPictureReason_ = why;
    update();
}

void RemoteDesktopCanvasView::DrawNoPictureReason(QPainter& painter) const {
    const double width = std::min(kReasonWidth, this->width() - 2 * kReasonMargin);
    if (noPictureReason_.isEmpty() || width <= 0)
        return;
    const double left = (this->width() - width) / 2;
    const double height =
        ui::WrappedTextHeight(painter.device(), noPictureReason_, ui::FontRole::kBody, width);
    const double top = std::max(kReasonMargin, (this->height() - height) / 2);
    ui::DrawTrackedText(painter, ui::Rect{left, top, left + width, top + height}, noPictureReason_,
                        ui::FontRole::kBody, ui::kTextOnBlack, 0, ui::kTextWrap | ui::kTextCentre);
}

void RemoteDesktopCanvasView::paintEvent(QPaintEvent* event) {
    ++stats_.paints;
    QPainter painter(this);
    const QRectF picture = PictureArea();
    if (picture.isEmpty()) {
        painter.fillRect(event->rect(), Qt::black);
        DrawNoPictureReason(painter);
        return;
    }
    // Pixels the picture covers only in part are blackened too: the smoothed edge is
    // blended onto black, not onto whatever the window showed there before (the
    // dashboard, when the tab comes back).
    const QPoint inTopLeft(static_cast<int>(std::ceil(picture.left())),
                           static_cast<int>(std::ceil(picture.top())));
    const QPoint inEnd(static_cast<int>(std::floor(picture.right())),
                       static_cast<int>(std::floor(picture.bottom())));
    const QRegion margins =
        QRegion(event->rect())
            .subtracted(QRegion(
                QRect(inTopLeft, QSize(inEnd.x() - inTopLeft.x(), inEnd.y() - inTopLeft.y()))));
    for (const QRect& margin : margins)
        painter.fillRect(margin, Qt::black);
    if (scaling_ == CanvasScaling::kOneToOne) {
        shown_.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(picture.topLeft(), shown_);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture, shown_);
}

std::optional<HostPoint> RemoteDesktopCanvasView::HostPointAt(QPointF position) const {
    const QSize host(static_cast<int>(hostWidth_), static_cast<int>(hostHeight_));
    const std::optional<QPoint> pixel = HostPixelAt(position, size(), host, scaling_, Grid(), pan_);
    if (!pixel)
        return std::nullopt;
    return WirePointOf(*pixel, host);
}

bool RemoteDesktopCanvasView::Linked() const {
    return session_ && session_->streaming.load();
}

void RemoteDesktopCanvasView::Send(const InputPacket& packet) {
    if (Linked())
        session_->SendPacket(packet);
}

void RemoteDesktopCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!pointerInside_) {
        pointerInside_ = true;
        UpdateKeyboardGrab();
    }
    const QPointF position = ExactPosition(*event);
    FollowPointerToEdge(position);
    MoveHostPointerTo(position);
}

void RemoteDesktopCanvasView::MoveHostPointerTo(QPointF position) {
    const auto point = HostPointAt(position);
    if (!point)
        return;
    lastPointer_ = point->Packed();
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(InputMessage::MouseMove);
    packet.pointerOrValue = lastPointer_;
    Send(packet);
}

void RemoteDesktopCanvasView::FollowPointerToEdge(QPointF pointer) {
    pointer_ = pointer;
    const bool panning =
        scaling_ == CanvasScaling::kOneToOne &&
        !EdgePanStep(pointer_, size(), PictureArea(), kEdgeZone, kMaxPanStep).isNull();
    if (!panning)
        panTimer_->stop();
    else if (!panTimer_->isActive())
        panTimer_->start();
}

void RemoteDesktopCanvasView::PanTick() {
    const QRectF picture = PictureArea();
    const QPointF step = EdgePanStep(pointer_, size(), picture, kEdgeZone, kMaxPanStep);
    const QPointF pan = PanBy(pan_, step, size(), picture);
    if (pan == pan_) {
        panTimer_->stop();
        return;
    }
    pan_ = pan;
    update();
    // The picture moved under a pointer at rest: the host's pointer follows what it is on.
    MoveHostPointerTo(pointer_);
}

void RemoteDesktopCanvasView::enterEvent(QEnterEvent* event) {
    pointerInside_ = true;
    UpdateKeyboardGrab();
    QWidget::enterEvent(event);
}

void RemoteDesktopCanvasView::leaveEvent(QEvent* event) {
    panTimer_->stop();
    pointerInside_ = false;
    UpdateKeyboardGrab();
    QWidget::leaveEvent(event);
}

void RemoteDesktopCanvasView::SendButton(QMouseEvent* event, bool down) {
    InputMessage message;
    uint64_t downValue;
    switch (event->button()) {
        case Qt::LeftButton:
            message = down ? InputMessage::LeftDown : InputMessage::LeftUp;
            downValue = 1;
            break;
        case Qt::RightButton:
            message = down ? InputMessage::RightDown : InputMessage::RightUp;
            downValue = 2;
            break;
        case Qt::MiddleButton:
            message = down ? InputMessage::MiddleDown : InputMessage::MiddleUp;
            downValue = 16;
            break;
        default:
            return;
    }
    const auto point = HostPointAt(ExactPosition(*event));
    if (!point || !Linked())
        return;
    lastPointer_ = point->Packed();
    const InputMessage pressed = event->button() == Qt::LeftButton    ? InputMessage::LeftDown
                                 : event->button() == Qt::RightButton ? InputMessage::RightDown
                                                                      : InputMessage::MiddleDown;
    if (down && !held_.ButtonPressed(pressed))
        return;
    if (!down)
        held_.ButtonReleased(pressed);
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(message);
    packet.value = down ? downValue : 0;
    packet.pointerOrValue = lastPointer_;
    Send(packet);
}

void RemoteDesktopCanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    pointerInside_ = true;
    SetCaptured(true);
    SendButton(event, true);
}

void RemoteDesktopCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    SendButton(event, false);
}

// The second press of a double click goes to the host as a plain press (once, whether
// Qt reported it as a press too), and the host's own timing makes it a double click.
void RemoteDesktopCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    SendButton(event, true);
}

void RemoteDesktopCanvasView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const auto point = HostPointAt(ExactPosition(*event));
    if (!point)
        return;
    const QPoint pixels = event->pixelDelta();
    const QPointF notches = pixels.isNull() ? QPointF(event->angleDelta()) / kWheelUnitsPerNotch
                                            : QPointF(pixels) / kPixelsPerNotch;
    if (const auto vertical = wheelY_.Add(notches.y()))
        Send(WheelPacket(InputMessage::VerticalWheel, *vertical, point->Packed()));
    // Qt counts a turn to the left as positive, the wire a turn to the right.
    if (const auto horizontal = wheelX_.Add(-notches.x()))
        Send(WheelPacket(InputMessage::HorizontalWheel, *horizontal, point->Packed()));
}

bool RemoteDesktopCanvasView::event(QEvent* event) {
    // While the canvas has the keyboard every key is the host's but the view keys and
    // the release key: no other shortcut of this window fires, and Tab does not move the
    // focus. A canvas whose session ended (its tab kept) leaves the keys to the window.
    if (event->type() == QEvent::ShortcutOverride && hasFocus() && TakesKeys() &&
        !IsLocalKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            FlushKeyRelease();
            break;
        default:
            break;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (TakesKeys() && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void RemoteDesktopCanvasView::keyPressEvent(QKeyEvent* event) {
    if (IsReleaseKey(*event)) {
        event->accept();
        SetCaptured(!captured_);
        return;
    }
    if (!captured_) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const CanvasKey key(VirtualKeyOf(*event), event->nativeScanCode());
    if (key.virtualKey != 0)
        keysSent_.emplace(key.scanCode, key.virtualKey);
    SendKeyRelease(pendingRelease_.BeforePress(key, event->isAutoRepeat(), event->timestamp()));
    if (!pendingRelease_.Holding())
        releaseTimer_->stop();
    if (key.virtualKey == 0 || !Linked())
        return;
    if (const auto release = held_.ReleaseBeforePress(key))
        Send(*release);
    Send(held_.KeyPress(key));
}

void RemoteDesktopCanvasView::keyReleaseEvent(QKeyEvent* event) {
    if (!captured_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    const CanvasKey key(VirtualKeyOf(*event), event->nativeScanCode());
    if (key.virtualKey == 0 || event->isAutoRepeat())
        return;
    keysSent_.erase(key.scanCode);
    SendKeyRelease(pendingRelease_.Hold(key, event->timestamp()));
    releaseTimer_->start();
}

uint16_t RemoteDesktopCanvasView::VirtualKeyOf(const QKeyEvent& event) const {
    if (const auto sent = keysSent_.find(event.nativeScanCode()); sent != keysSent_.end())
        return sent->second;
    const uint16_t key = VirtualKeyForScanCode(event.nativeScanCode(), keyboard_.keyNames);
    if (KeypadKeyOfVirtualKey(key)) {
        if (const uint16_t navigation = KeypadNavigationKey(event.key()))
            return navigation;
    }
    return key;
}

void RemoteDesktopCanvasView::SendKeyRelease(std::optional<CanvasKey> key) {
    if (!key)
        return;
    if (const auto release = held_.KeyRelease(*key, /*autoRepeat=*/false))
        Send(*release);
}

void RemoteDesktopCanvasView::FlushKeyRelease() {
    releaseTimer_->stop();
    SendKeyRelease(pendingRelease_.Take());
}

void RemoteDesktopCanvasView::focusInEvent(QFocusEvent* event) {
    pointerInside_ = rect().contains(mapFromGlobal(QCursor::pos()));
    UpdateKeyboardGrab();
    QWidget::focusInEvent(event);
}

void RemoteDesktopCanvasView::focusOutEvent(QFocusEvent* event) {
    ReleaseHeldInput();
    UpdateKeyboardGrab();
    QWidget::focusOutEvent(event);
}

void RemoteDesktopCanvasView::SetCaptured(bool captured) {
    if (captured == captured_)
        return;
    captured_ = captured;
    if (!captured_)
        ReleaseHeldInput();
    UpdateKeyboardGrab();
    emit KeyboardCapturedChanged(captured_);
    common::Logger::GetCoreLogger()->info(
        captured_ ? "[UI] The session's tab has the keyboard again."
                  : "[UI] Keyboard given back to this computer (Ctrl+Alt+0 or a click on the "
                    "picture gives it to the session again).");
}

// Without the X server's keyboard the window manager would take its own shortcuts
// (Alt+Tab, Alt+F4) before the window saw them: while the canvas has the keyboard it
// holds the server's too. In a window it lets go while the pointer is elsewhere, so
// the desktop stays usable beside it.
void RemoteDesktopCanvasView::UpdateKeyboardGrab() {
    TellLocksWhenKeyboardTaken();
    const bool wanted =
        TakesKeys() && hasFocus() && (pointerInside_ || (window() && window()->isFullScreen()));
    if (wanted == HoldsKeyboardGrab())
        return;
    if (wanted)
        grabKeyboard();
    else
        releaseKeyboard();
}

void RemoteDesktopCanvasView::TellLocksWhenKeyboardTaken() {
    const bool taken = TakesKeys() && hasFocus() && Linked();
    if (taken && !keyboardTaken_ && keyboard_.locks) {
        if (const std::optional<platform::KeyLocks> locks = keyboard_.locks())
            Send(KeyLocksPacket(*locks));
    }
    keyboardTaken_ = taken;
}

void RemoteDesktopCanvasView::ReleaseHeldInput() {
    // The held key is still pressed on the host: ReleaseAll lets go of it.
    (void)pendingRelease_.Take();
    releaseTimer_->stop();
    keysSent_.clear();
    for (const InputPacket& packet : held_.ReleaseAll(lastPointer_))
        Send(packet);
}

void RemoteDesktopCanvasView::ProcessCursorPacket(std::span<const uint8_t> bytes) {
    const CursorPacket packet = ParseCursorPacket(bytes);
    if (const auto* visibility = std::get_if<CursorVisibility>(&packet)) {
        remoteCursorVisible_ = visibility->visible;
    } else if (const auto* selection = std::get_if<CursorShapeSelection>(&packet)) {
        remoteCursorVisible_ = selection->visible;
        const auto cached = cursorCache_.constFind(selection->shapeId);
        remoteCursor_ = cached != cursorCache_.constEnd() ? std::optional(*cached) : std::nullopt;
    } else if (const auto* shape = std::get_if<CursorShapeDefinition>(&packet)) {
        if (cursorCache_.size() >= kMaxCachedCursors)
            cursorCache_.clear();
        remoteCursor_ = CursorFromShape(*shape);
        cursorCache_.insert(shape->shapeId, *remoteCursor_);
        remoteCursorVisible_ = true;
    } else {
        return;
    }
    ApplyCursor();
}

QCursor RemoteDesktopCanvasView::EffectiveCursor() const {
    if (remoteCursor_ && remoteCursorVisible_)
        return *remoteCursor_;
    return QCursor(Qt::ArrowCursor);
}

void RemoteDesktopCanvasView::ApplyCursor() {
    setCursor(EffectiveCursor());
}

}  // namespace velmor::app
