#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include "app/dashboard/root_view.h"
#include "app/ui/geometry.h"
#include "media/call_service.h"
#include "media/call_state.h"

class QPainter;

namespace velmor::app {

// What the meeting room's buttons ask for; the application's meeting actions decide.
class MeetingRoomDelegate {
  public:
    virtual ~MeetingRoomDelegate() = default;
    virtual void MeetingRoomToggleMic() = 0;
    virtual void MeetingRoomToggleCamera() = 0;
    virtual void MeetingRoomTogglePresent() = 0;
    virtual void MeetingRoomLeave() = 0;
};

// Every rectangle of the meeting room for one size, in the view's points (y down).
struct MeetingRoomLayout {
    ui::Rect presentation;  // empty without a presenter
    ui::Rect chatRail;      // chat panel; empty on narrow views
    ui::Rect chatLog;
    ui::Rect chatEdit;  // where the chat text field goes
    ui::Rect mic;
    ui::Rect camera;
    ui::Rect present;  // host side only
    ui::Rect leave;    // viewer side only
    std::vector<ui::Rect> tiles;
    // The strip's last place when it holds fewer tiles than there are participants: a
    // "+N" that opens the rest. Empty otherwise.
    ui::Rect more;
};

// The room for `bounds` with `count` participants; tiles are left out when `count` is 0.
// Beside a presentation the tiles go in a strip, and a strip too short for everyone gives
// its last place to `more`.
MeetingRoomLayout ComputeMeetingRoomLayout(const ui::Rect& bounds, bool hostSide, bool hasPresenter,
                                           size_t count);

// Draws `width` x `height` pixels (B, G, R, one ignored byte; rows packed, top row
// first) scaled to fit `rect` and centred in it. The pixels are wrapped, not copied, so
// call it inside the owner's lock (CallState::WithFrame) and keep nothing drawn from
// them. Nothing for a null pointer or a size that is not positive.
void DrawBgraInRect(QPainter& p, const uint8_t* pixels, int width, int height, const QRectF& rect);

// The picture an owner offers through `offer` (its WithFrame or WithPicture for one
// picture), copied out: the owner's lock is held for the copy only, never for a scaled
// draw, so the thread that stores the next picture (a connection's reader, which holds
// up everything behind it on its connection) does not wait on the interface. Null when
// the owner offers none.
QImage CopyPicture(const std::function<void(const call::CallState::PictureReader&)>& offer);
// DrawBgraInRect for a picture CopyPicture gave; nothing for a null one.
void DrawPictureInRect(QPainter& p, const QImage& picture, const QRectF& rect);

// A running call or meeting, on the host and on a viewer alike: a tile per participant
// with their camera picture, the presenter's screen, the chat rail on wide views and
// the control bar. Everything shown is read from the call model on each paint; the
// owner repaints it while it is visible.
class MeetingRoomView : public QWidget, public MeetingRoomPlacement {
    Q_OBJECT

  public:
    // Control ids of the bar, as HitAt reports them.
    enum Control : int { kNone = -1, kMic = 0, kCamera = 1, kPresent = 2, kLeave = 3, kMore = 4 };

    // The host side shows `calls`' hosted call and both sides its device switches;
    // `calls` outlives the view.
    explicit MeetingRoomView(const media::CallService& calls, QWidget* parent = nullptr);

    // The call shown on the viewer side; null when there is none to show.
    using CallSource = std::function<std::shared_ptr<const call::CallState>()>;

    // Host side: the meeting this machine hosts, with the present button. Viewer side:
    // a meeting joined, with the leave button.
    void SetHostSide(bool hostSide) override;
    bool HostSide() const { return hostSide_; }
    // Where the viewer side finds its call (the shown tab's session); without a source
    // it shows the hosted call, as the host side does.
    void SetViewerCallSource(CallSource source);

    // Not owned; it must outlive the view or be replaced with null first.
    void SetActions(MeetingRoomDelegate* actions) { actions_ = actions; }

    // The host presents (the call model's presenter is 0).
    bool HostPresenting() const;
    // In the parent's coordinates: the presentation area while the host presents (where
    // a session's picture may go), and the box of the chat text field; empty otherwise.
    QRect PresentationRectInSuperview() const override;
    QRect ChatEditRectInSuperview() const override;
    QWidget* RoomWidget() override { return this; }

    Control HitAt(const QPointF& point) const;
    Control Hot() const { return hot_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    ui::Rect Bounds() const;
    // The call this view shows; null when there is none to show.
    std::shared_ptr<const call::CallState> Model() const;
    void DrawPresentation(QPainter& p, const call::CallState& model,
                          const std::vector<call::ParticipantInfo>& people, uint16_t presenter);
    void DrawTile(QPainter& p, const ui::Rect& r, const call::CallState& model,
                  const call::ParticipantInfo& person, uint16_t presenter);
    void DrawMore(QPainter& p, size_t hidden);
    // The participants the strip has no tile for, by name, in a menu below the "+N".
    void OpenHiddenParticipants();
    void DrawChat(QPainter& p, const call::CallState& model);
    void DrawControls(QPainter& p, uint16_t presenter);

    const media::CallService& calls_;
    MeetingRoomLayout layout_;
    Control hot_ = kNone;
    bool hostSide_ = true;
    MeetingRoomDelegate* actions_ = nullptr;
    CallSource viewerCallSource_;
    // Those of the last paint that the strip had no tile for.
    std::vector<call::ParticipantInfo> hidden_;
};

}  // namespace velmor::app
