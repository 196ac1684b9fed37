/*
 * Shows one call member's camera in a window of its own. A timer runs only while the window is
 * shown and calls Follow at about 15 Hz; Follow closes the window once the member is gone from the
 * call state, and otherwise schedules a repaint. Each paint copies the member's newest picture out
 * under the call state's lock and draws it fitted on black. Without a picture, it says whether the
 * member's camera is starting or off.
 */
#include "app/meeting/member_camera_window.h"

#include <algorithm>

#include <QPainter>

#include "app/meeting/meeting_room_view.h"

namespace velmor::app {
namespace {

// Whole milliseconds: 1000 / 15 is 66, so the window repaints slightly more than 15 times a
// second.
constexpr int kRepaintIntervalMs = 1000 / 15;

}  // namespace

MemberCameraWindow::MemberCameraWindow(const hostcall::HostCall& call, uint16_t participantId,
                                       const QString& name, QWidget* owner)
    : QWidget(owner, Qt::Window), call_(call), participantId_(participantId) {
    // With this, Follow's close() also deletes the window.
    setAttribute(Qt::WA_DeleteOnClose);
    // The paint fills the whole window black first, so Qt need not clear the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("%1's camera").arg(name));
    resize(kWidth, kHeight);
    poll_.setInterval(kRepaintIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &MemberCameraWindow::Follow);
}

void MemberCameraWindow::Follow() {
    if (!call_.state.HasParticipant(participantId_)) {
        close();
        return;
    }
    update();
}

void MemberCameraWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The lock is held only while the picture is copied; the scaled draw below works on the copy.
    const QImage picture = CopyPicture([&](const call::CallState::PictureReader& read) {
        call_.state.WithFrame(participantId_, read);
    });
    if (!picture.isNull()) {
        DrawPictureInRect(p, picture, QRectF(rect()));
        return;
    }
    const auto people = call_.state.Participants();
    const auto person = std::find_if(people.begin(), people.end(),
                                     [&](const auto& entry) { return entry.id == participantId_; });
    // A participant missing from the list counts as camera off.
    const bool cameraOn = person != people.end() && person->camera;
    p.setPen(Qt::white);
    p.drawText(
        rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
        cameraOn ? QStringLiteral("camera starting...") : QStringLiteral("Their camera is off."));
}

void MemberCameraWindow::showEvent(QShowEvent*) {
    poll_.start();
}

void MemberCameraWindow::hideEvent(QHideEvent*) {
    poll_.stop();
}

}  // namespace velmor::app
