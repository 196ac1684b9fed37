#pragma once

#include <QObject>
#include <QPointer>

class QTimer;

namespace velmor::app {

class MeetingRoomView;

// Redraws the meeting room 15 times a second while it is visible, so that camera tiles
// and the presentation follow the pictures as they arrive (nothing else redraws the
// room when only a picture changed). No timer runs while the room is hidden.
// Interface thread only.
class MeetingRoomTimer : public QObject {
  public:
    explicit MeetingRoomTimer(MeetingRoomView* room);

    // Starts or stops the redraws as the room is shown or hidden; called every tick and
    // whenever the room may have been shown.
    void Sync();
    bool Running() const;

  private:
    QPointer<MeetingRoomView> room_;
    QTimer* timer_;
};

}  // namespace velmor::app
