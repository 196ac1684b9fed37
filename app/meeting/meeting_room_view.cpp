/*
 * Paints the meeting room from a call model and turns clicks on it into delegate calls. Each paint
 * takes the model from Model(): the viewer's call source on a guest side, otherwise the hosted
 * call's state. It computes the layout, keeps it in layout_ and hidden_, and draws the
 * presentation, tiles, the +N tile, chat and controls in that order. Mouse handling hit-tests
 * against the layout of the last paint, so hover and clicks follow what was drawn. Pictures are
 * copied out of the model inside reader callbacks, then drawn fitted and centred in their boxes.
 */
#include "app/meeting/meeting_room_view.h"

#include <algorithm>
#include <utility>

#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/controls.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "protocol/call_magics.h"

namespace velmor::app {
namespace {

using ui::FontRole;
using ui::P;

constexpr uint32_t kBlack = 0x000000;
constexpr double kCornerRadius = 8;
constexpr double kCaptionHeight = 18;
constexpr double kChatLineHeight = 48;
constexpr double kChatNameHeight = 16;
constexpr double kChatGap = 6;

// An empty name shows as Guest in tiles, captions and the hidden-people menu.
QString NameOf(const std::wstring& name) {
    const QString text = QString::fromStdWString(name);
    return text.isEmpty() ? QStringLiteral("Guest") : text;
}

QRectF ToQRect(const ui::Rect& r) {
    return QRectF(r.left, r.top, r.Width(), r.Height());
}

ui::Rect Inset(const ui::Rect& r, double by) {
    return {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

// `r` in the parent's coordinates, or an empty rect.
QRect InParent(const ui::Rect& r, const QPoint& origin) {
    if (r.Empty())
        return {};
    return ToQRect(r).toAlignedRect().translated(origin);
}

}  // namespace

// The QImage only wraps `pixels` without copying, so they must stay valid until drawImage returns.
void DrawBgraInRect(QPainter& p, const uint8_t* pixels, int width, int height, const QRectF& rect) {
    if (pixels == nullptr || width <= 0 || height <= 0 || rect.isEmpty())
        return;
    // Format_RGB32 is B, G, R, ignored byte in memory on a little-endian machine: the
    // call model's layout, so the wrap needs no conversion.
    const QImage picture(pixels, width, height, static_cast<qsizetype>(width) * 4,
                         QImage::Format_RGB32);
    // Fits by the tighter ratio: a 640 by 480 picture in a 320 by 100 box scales by 100/480, about
    // 0.21, to 133 by 100, centred with about 93 pixels on each side.
    const double scale = std::min(rect.width() / width, rect.height() / height);
    const double w = width * scale;
    const double h = height * scale;
    const QRectF target(rect.left() + (rect.width() - w) / 2, rect.top() + (rect.height() - h) / 2,
                        w, h);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture);
    p.restore();
}

// `offer` hands a reader to the model, and the copy detaches the pixels from the model's buffer so
// the image outlives the callback. If the reader is never called or gets no pixels, the result is
// a null image.
QImage CopyPicture(const std::function<void(const call::CallState::PictureReader&)>& offer) {
    QImage copy;
    offer([&](int width, int height, const uint8_t* pixels) {
        if (pixels != nullptr && width > 0 && height > 0) {
            copy = QImage(pixels, width, height, static_cast<qsizetype>(width) * 4,
                          QImage::Format_RGB32)
                       .copy();
        }
    });
    return copy;
}

void DrawPictureInRect(QPainter& p, const QImage& picture, const QRectF& rect) {
    if (!picture.isNull()) {
        DrawBgraInRect(p, picture.constBits(), picture.width(), picture.height(), rect);
    }
}

MeetingRoomView::MeetingRoomView(const media::CallService& calls, QWidget* parent)
    : QWidget(parent), calls_(calls) {
    setMouseTracking(true);
    // Every paint fills the whole bounds first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MeetingRoomView::SetHostSide(bool hostSide) {
    // An unchanged side skips the repaint.
    if (hostSide_ == hostSide)
        return;
    hostSide_ = hostSide;
    update();
}

void MeetingRoomView::SetViewerCallSource(CallSource source) {
    viewerCallSource_ = std::move(source);
    update();
}

// A guest side with a call source reads the viewer's model. Otherwise the hosted call's state is
// returned through the aliasing constructor with an empty owner: the pointer is non-null but owns
// nothing, so it is valid only as long as calls_ is.
std::shared_ptr<const call::CallState> MeetingRoomView::Model() const {
    if (!hostSide_ && viewerCallSource_)
        return viewerCallSource_();
    return {std::shared_ptr<const call::CallState>{}, &calls_.hostCall.state};
}

ui::Rect MeetingRoomView::Bounds() const {
    return {0, 0, static_cast<double>(width()), static_cast<double>(height())};
}

bool MeetingRoomView::HostPresenting() const {
    const auto model = Model();
    // Presenter id 0 stands for the host presenting.
    return model && model->Presenter() == 0;
}

QRect MeetingRoomView::PresentationRectInSuperview() const {
    if (!HostPresenting())
        return {};
    // The presentation rect does not depend on the participant count, so 0 is passed.
    const auto room = ComputeMeetingRoomLayout(Bounds(), hostSide_, true, 0);
    return InParent(room.presentation, pos());
}

QRect MeetingRoomView::ChatEditRectInSuperview() const {
    const auto model = Model();
    const bool presenting = model && model->Presenter() != kNoParticipant;
    // This is empty, and so gives an empty QRect, when the view is too narrow for the chat rail.
    const auto room = ComputeMeetingRoomLayout(Bounds(), hostSide_, presenting, 0);
    return InParent(room.chatEdit, pos());
}

MeetingRoomView::Control MeetingRoomView::HitAt(const QPointF& point) const {
    const ui::Point at{point.x(), point.y()};
    // Mic and camera always exist; present exists only on the host side, leave only on a guest
    // side, and more only when the strip overflows.
    if (ui::PtInRect(layout_.mic, at))
        return kMic;
    if (ui::PtInRect(layout_.camera, at))
        return kCamera;
    if (!layout_.present.Empty() && ui::PtInRect(layout_.present, at))
        return kPresent;
    if (!layout_.leave.Empty() && ui::PtInRect(layout_.leave, at))
        return kLeave;
    if (!layout_.more.Empty() && ui::PtInRect(layout_.more, at))
        return kMore;
    return kNone;
}

void MeetingRoomView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Rect bounds = Bounds();
    ui::FillSolid(p, bounds, P()[2]);

    const auto model = Model();
    std::vector<call::ParticipantInfo> people =
        model ? model->Participants() : std::vector<call::ParticipantInfo>{};
    const uint16_t presenter = model ? model->Presenter() : kNoParticipant;
    // Kept for hit-testing until the next paint.
    layout_ =
        ComputeMeetingRoomLayout(bounds, hostSide_, presenter != kNoParticipant, people.size());

    // Drawn before the tiles; the presentation area is empty without a presenter, so nothing shows
    // then.
    if (model)
        DrawPresentation(p, *model, people, presenter);
    if (people.empty()) {
        const QString waiting =
            hostSide_ ? QStringLiteral(
                            "Waiting for participants - share your meeting code and access code.")
                      : QStringLiteral("Joining the meeting...");
        ui::DrawTrackedText(p,
                            {bounds.left + 8, bounds.top + 8, bounds.right - 8, bounds.bottom - 52},
                            waiting, FontRole::kBody, P()[5], 0, ui::kTextCentre | ui::kTextMiddle);
    } else {
        // A strip too short for everyone still holds this machine's own tile, first.
        if (!layout_.more.Empty())
            std::stable_partition(
                people.begin(), people.end(),
                [](const call::ParticipantInfo& person) { return person.isSelf; });
        // There are fewer tiles than people when the strip overflows or the grid cells are too
        // small; the rest go to hidden_ for the +N menu.
        const size_t shown = std::min(layout_.tiles.size(), people.size());
        for (size_t i = 0; i < shown; ++i)
            DrawTile(p, layout_.tiles[i], *model, people[i], presenter);
        hidden_.assign(people.begin() + static_cast<std::ptrdiff_t>(shown), people.end());
        if (!layout_.more.Empty())
            DrawMore(p, hidden_.size());
        // Only a guest without a presenter gets this hint, drawn in the band the layout left above
        // the tiles.
        if (presenter == kNoParticipant && !hostSide_) {
            ui::DrawTrackedText(
                p, {bounds.left + 8, bounds.top + 2, bounds.right - 8, bounds.top + 20},
                QStringLiteral(
                    "Nobody is presenting yet - the host's screen appears here when they share."),
                FontRole::kSmall, P()[5], 0, ui::kTextCentre);
        }
    }
    if (model)
        DrawChat(p, *model);
    DrawControls(p, presenter);
}

void MeetingRoomView::DrawPresentation(QPainter& p, const call::CallState& model,
                                       const std::vector<call::ParticipantInfo>& people,
                                       uint16_t presenter) {
    const ui::Rect& area = layout_.presentation;
    if (area.Empty())
        return;
    // Presenter 0 draws no share picture: on the host side a caption stands in, and on a guest
    // side the area stays black.
    ui::FillRoundRectAA(p, area, kCornerRadius, kBlack);
    auto caption = [&](const QString& text) {
        ui::DrawTrackedText(p, area, text, FontRole::kBody, ui::kTextOnBlack, 0,
                            ui::kTextCentre | ui::kTextMiddle);
    };
    if (presenter == 0) {
        if (hostSide_)
            caption(QStringLiteral("You are presenting this screen to the meeting."));
        return;
    }
    const QImage share = CopyPicture(
        [&](const call::CallState::PictureReader& read) { model.WithShareFrame(read); });
    // A share picture fills the area inset by one pixel; without one, the presenter's name from
    // the roster is shown as waiting.
    if (!share.isNull()) {
        DrawPictureInRect(p, share, ToQRect(Inset(area, 1)));
        return;
    }
    const auto who = std::find_if(people.begin(), people.end(),
                                  [&](const auto& person) { return person.id == presenter; });
    const QString name = NameOf(who == people.end() ? std::wstring{} : who->name);
    caption(QStringLiteral("Waiting for %1's screen...").arg(name));
}

void MeetingRoomView::DrawTile(QPainter& p, const ui::Rect& r, const call::CallState& model,
                               const call::ParticipantInfo& person, uint16_t presenter) {
    // The presenter's tile gets the highlight border colour.
    ui::FrameRoundRectAA(p, r, kCornerRadius, P()[2], person.id == presenter ? P()[9] : P()[7]);

    // The bottom kCaptionHeight pixels are kept for the caption.
    const ui::Rect pictureBox{r.left + 1, r.top + 1, r.right - 1, r.bottom - kCaptionHeight};
    QImage picture = CopyPicture(
        [&](const call::CallState::PictureReader& read) { model.WithFrame(person.id, read); });
    // No host sends anyone's camera back to them: this machine's own tile shows the
    // local camera.
    if (picture.isNull() && person.isSelf && person.camera)
        picture = CopyPicture([&](const call::CallState::PictureReader& read) {
            calls_.localCamera.WithPicture(read);
        });
    DrawPictureInRect(p, picture, ToQRect(pictureBox));
    if (picture.isNull()) {
        ui::DrawTrackedText(
            p, pictureBox,
            person.camera ? QStringLiteral("camera starting...") : QStringLiteral("camera off"),
            FontRole::kSmall, P()[5], 0, ui::kTextCentre | ui::kTextMiddle);
    }

    // For a muted self tile with an empty name this reads "(muted) Guest  (you)".
    const QString caption = QStringLiteral("%1%2%3").arg(
        person.mic ? QString() : QStringLiteral("(muted) "), NameOf(person.name),
        person.isSelf ? QStringLiteral("  (you)") : QString());
    ui::DrawTrackedText(p, {r.left + 6, r.bottom - kCaptionHeight, r.right - 6, r.bottom}, caption,
                        FontRole::kSmall, P()[4], 0, ui::kTextMiddle);
}

// The +N tile highlights while hovered.
void MeetingRoomView::DrawMore(QPainter& p, size_t hidden) {
    const ui::Rect& r = layout_.more;
    ui::FrameRoundRectAA(p, r, kCornerRadius, P()[2], hot_ == kMore ? P()[9] : P()[7]);
    ui::DrawTrackedText(p, r, QStringLiteral("+%1").arg(hidden), FontRole::kTitle, P()[3], 0,
                        ui::kTextCentre | ui::kTextMiddle);
}

// Lists the names hidden_ held at the last paint as disabled entries; the menu deletes itself on
// close and opens at the +N tile's bottom-left corner.
void MeetingRoomView::OpenHiddenParticipants() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const call::ParticipantInfo& person : hidden_) {
        menu->addAction(NameOf(person.name))->setEnabled(false);
    }
    menu->popup(mapToGlobal(
        QPoint(static_cast<int>(layout_.more.left), static_cast<int>(layout_.more.bottom))));
}

void MeetingRoomView::DrawChat(QPainter& p, const call::CallState& model) {
    const ui::Rect& rail = layout_.chatRail;
    if (rail.Empty())
        return;
    ui::FillRoundRectAA(p, rail, kCornerRadius, P()[0]);
    ui::DrawTrackedText(p, {rail.left + 10, rail.top + 6, rail.right - 10, rail.top + 24},
                        QStringLiteral("CHAT"), FontRole::kCaption, P()[5], 1.0, 0);

    const ui::Rect& log = layout_.chatLog;
    const std::vector<call::ChatMessage> messages = model.ChatLog();
    if (messages.empty()) {
        ui::DrawTrackedText(p, log, QStringLiteral("No messages yet."), FontRole::kSmall, P()[5], 0,
                            ui::kTextCentre | ui::kTextMiddle);
    }
    // The newest message comes first, stacked upward from the log's bottom: each text gets up to
    // 48 pixels, its name 16 more when room remains, then a 6-pixel gap. In a 100-high log the
    // newest takes 70, the next gets only the last 30 for its text, and the loop stops.
    double y = log.bottom;
    for (auto message = messages.rbegin(); message != messages.rend() && y > log.top; ++message) {
        const double h = std::min(y - log.top, kChatLineHeight);
        y -= h;
        ui::DrawTrackedText(p, {log.left, y, log.right, y + h},
                            QString::fromStdWString(message->text), FontRole::kSmall, P()[3], 0,
                            ui::kTextWrap);
        const QString name = QString::fromStdWString(message->senderName) +
                             (message->pending ? QStringLiteral(" - sending...") : QString());
        if (!name.isEmpty() && y - kChatNameHeight > log.top) {
            y -= kChatNameHeight;
            ui::DrawLine(p, {log.left, y, log.right, y + kChatNameHeight}, name, FontRole::kCaption,
                         P()[5], 0);
        }
        y -= kChatGap;
    }
    ui::DrawInputFrame(p, layout_.chatEdit, false);
}

void MeetingRoomView::DrawControls(QPainter& p, uint16_t presenter) {
    const media::MediaGate& gate = calls_.gate;
    // Labels and on states follow the gate as it stands at paint time.
    ui::DrawToggleButton(p, layout_.mic,
                         gate.MicrophoneOn() ? QStringLiteral("Mic on") : QStringLiteral("Mic off"),
                         gate.MicrophoneOn(), hot_ == kMic, false);
    ui::DrawToggleButton(
        p, layout_.camera,
        gate.CameraOn() ? QStringLiteral("Camera on") : QStringLiteral("Camera off"),
        gate.CameraOn(), hot_ == kCamera, false);
    if (hostSide_) {
        // Presenter 0 again means the host is presenting, which turns this button into Stop
        // presenting.
        ui::DrawToggleButton(
            p, layout_.present,
            presenter == 0 ? QStringLiteral("Stop presenting") : QStringLiteral("Present screen"),
            presenter == 0, hot_ == kPresent, false);
    } else {
        ui::DrawPushButton(p, layout_.leave, QStringLiteral("Leave"), hot_ == kLeave, false, false);
    }
}

void MeetingRoomView::mouseMoveEvent(QMouseEvent* event) {
    const Control hit = HitAt(event->position());
    // Redraws only when the hovered control changes.
    if (hit != hot_) {
        hot_ = hit;
        update();
    }
}

void MeetingRoomView::leaveEvent(QEvent*) {
    // Leaving the view clears the hover so no button stays lit.
    if (hot_ != kNone) {
        hot_ = kNone;
        update();
    }
}

void MeetingRoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const Control hit = HitAt(event->position());
    // The +N menu opens even without a delegate; every other control needs actions_.
    if (hit == kMore) {
        OpenHiddenParticipants();
        return;
    }
    if (actions_ == nullptr)
        return;
    switch (hit) {
        case kMic:
            actions_->MeetingRoomToggleMic();
            break;
        case kCamera:
            actions_->MeetingRoomToggleCamera();
            break;
        case kPresent:
            actions_->MeetingRoomTogglePresent();
            break;
        case kLeave:
            actions_->MeetingRoomLeave();
            break;
        case kNone:
        case kMore:
            break;
    }
}

}  // namespace velmor::app
