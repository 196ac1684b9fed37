#pragma once

#include <cstdint>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "media/host_call.h"

namespace velmor::app {

// A call member's camera, in a small window of its own on this machine once the local
// user allowed it: the member's newest picture fitted on black, or why there is none.
// It repaints 15 times a second while shown and closes itself (and is deleted) once the
// member left the call. Interface thread only; `call` outlives the window.
class MemberCameraWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // A window beside `owner` (the main window) showing `participantId`, called `name`.
    MemberCameraWindow(const hostcall::HostCall& call, uint16_t participantId, const QString& name,
                       QWidget* owner);

    uint16_t ParticipantId() const { return participantId_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void Follow();

    const hostcall::HostCall& call_;
    const uint16_t participantId_;
    QTimer poll_;
};

}  // namespace velmor::app
