/*
 * Drives the meeting room's periodic redraw with a Qt timer that Sync starts or stops to match the
 * room's visibility.
 */
#include "app/meeting/meeting_room_timer.h"

#include <QTimer>

#include "app/meeting/meeting_room_view.h"

namespace velmor::app {
namespace {

// Integer division: 66 ms per tick.
constexpr int kRoomFrameMs = 1000 / 15;

}  // namespace

MeetingRoomTimer::MeetingRoomTimer(MeetingRoomView* room) : room_(room), timer_(new QTimer(this)) {
    timer_->setInterval(kRoomFrameMs);
    // The QPointer turns null once the room is destroyed, so a late tick does nothing.
    connect(timer_, &QTimer::timeout, this, [this] {
        if (room_)
            room_->update();
    });
}

void MeetingRoomTimer::Sync() {
    const bool visible = room_ && room_->isVisible();
    if (visible && !timer_->isActive())
        timer_->start();
    else if (!visible && timer_->isActive())
        timer_->stop();
}

bool MeetingRoomTimer::Running() const {
    return timer_->isActive();
}

}  // namespace velmor::app
