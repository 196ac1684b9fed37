/*
 * Paints the two overlays that cover the dashboard: the connect card and the meeting lobby. The
 * connect card follows an integer phase. Phase 0 draws nothing, phases 1 to 4 mark the matching
 * step current and earlier steps done, and kPhaseFailed turns the card into a failure with a Close
 * button. The lobby dims the content area and draws a card with a camera preview box, mic and
 * camera toggles, the grouped meeting code and commit and cancel buttons. Both overlays sit on
 * DrawSoftShadow.
 */
#include <QPainter>
#include <QPainterPath>

#include "app/dashboard/dashboard_frame.h"
#include "app/ui/controls.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/text_format.h"
#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

// In the failed phase no step counts as done, and none is current, because steps run only from 1
// to 4.
constexpr int kPhaseFailed = 6;

// A shadow of black at `alpha` under a rounded card, softened over `blur` points by
// rings of falling opacity.
void DrawSoftShadow(QPainter& p, const Rect& r, double radius, double alpha, double blur,
                    double dy) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr int kRings = 8;
    // Rings go from widest to narrowest, each at alpha / 8, so overlapping rings build opacity
    // towards the card. With blur 24 the widest ring spreads 12 points and the narrowest 1.5, and
    // the whole shadow shifts down by `dy`.
    for (int i = kRings; i >= 1; --i) {
        const double spread = blur * i / kRings / 2;
        QColor shade(0, 0, 0);
        shade.setAlphaF(alpha / kRings);
        p.setBrush(shade);
        p.drawRoundedRect(QRectF(r.left - spread, r.top + dy - spread, r.Width() + 2 * spread,
                                 r.Height() + 2 * spread),
                          radius + spread, radius + spread);
    }
    p.restore();
}

// Steps are 26-point rows starting 90 points below the card's top, so step 1 sits at +90 and step
// 4 at +168. Only the current step's dot glows. A phase above 4 that is not kPhaseFailed shows all
// four steps as done.
void DrawStep(QPainter& p, const Rect& card, int step, int phase, const QString& label) {
    const Palette& c = P();
    const double top = card.top + 90 + 26 * (step - 1);
    const bool current = phase == step;
    const bool done = phase > step && phase != kPhaseFailed;
    DrawGlowDot(p, card.left + 24, top + 13, 3, current || done ? kAccentGreen : c[15], current);
    DrawLine(p, Rect{card.left + 38, top, card.right - 20, top + 26}, label, FontRole::kBody,
             current || done ? c[3] : c[5], 0);
}

}  // namespace

void DrawConnectCard(QPainter& p, const DashboardLayout& layout, int phase, const QString& target,
                     const QString& detail, bool buttonHover) {
    // Phase 0 means no connection is under way, so no card is drawn.
    if (phase == 0) {
        return;
    }
    const Palette& c = P();
    const bool failed = phase == kPhaseFailed;
    const Rect card = ConnectCardRect(layout);
    // The shadow is darker on the dark theme, 0.55 against 0.22, so it still shows against dark
    // backgrounds.
    DrawSoftShadow(p, card, 12, IsDark() ? 0.55 : 0.22, 24, 4);
    FrameRoundRectAA(p, card, 12, c[2], failed ? c[16] : c[7]);
    DrawLine(p, Rect{card.left + 20, card.top + 18, card.right - 20, card.top + 42},
             failed ? QStringLiteral("Could not connect") : QStringLiteral("Connecting"),
             FontRole::kBodyLarge, c[3], 0);
    DrawLine(p, Rect{card.left + 20, card.top + 44, card.right - 20, card.top + 64}, target,
             FontRole::kBody, c[4], 0);
    FillSolid(p, Rect{card.left + 20, card.top + 78, card.right - 20, card.top + 79}, c[6]);
    const QString steps[] = {
        QStringLiteral("Finding the machine"), QStringLiteral("Opening the connection"),
        QStringLiteral("Securing the session"), QStringLiteral("Waiting for them to accept")};
    for (int step = 1; step <= 4; ++step) {
        DrawStep(p, card, step, phase, steps[step - 1]);
    }
    const Rect button = ConnectCardButtonRect(layout);
    // The detail wraps in the space between 196 points below the card's top and 4 points above the
    // button. After a failure it takes the larger body font and its own colour.
    if (!detail.isEmpty()) {
        DrawTrackedText(p, Rect{card.left + 20, card.top + 196, card.right - 20, button.top - 4},
                        detail, failed ? FontRole::kBody : FontRole::kSmall, failed ? c[16] : c[5],
                        0, kTextWrap);
    }
    FrameRoundRectAA(p, button, 7, buttonHover ? c[8] : c[1], c[7]);
    // The button stays in the same rectangle in every phase; only its label changes, to Close
    // after a failure.
    DrawLine(p, button, failed ? QStringLiteral("Close") : QStringLiteral("Cancel"),
             FontRole::kBody, buttonHover ? c[13] : c[4], kTextCentre);
}

// `hover` numbers the controls: 1 the mic toggle, 2 the camera toggle, 3 the commit button, 4
// cancel. Any other value hovers nothing.
void DrawLobby(QPainter& p, const DashboardLayout& layout, bool hosting, const QString& code,
               bool micOn, bool cameraOn, const QString& cameraNote, int hover) {
    const Palette& c = P();
    const LobbyLayout l = ComputeLobbyLayout(layout);
    const Rect& content = layout.content;
    QColor dim(0, 0, 0);
    dim.setAlphaF(IsDark() ? 0.55 : 0.35);
    // Only layout.content is dimmed, so the menu column stays at full brightness beside the lobby.
    p.fillRect(QRectF(content.left, content.top, content.Width(), content.Height()), dim);

    DrawSoftShadow(p, l.card, 14, 0.5, 30, 6);
    FrameRoundRectAA(p, l.card, 14, c[1], c[7]);
    DrawLine(p, l.title,
             hosting ? QStringLiteral("Start a meeting") : QStringLiteral("Join a meeting"),
             FontRole::kTitle, c[3], 0);
    FrameRoundRectAA(p, l.preview, 8, 0x000000, c[7]);
    // While the camera is off, a non-empty cameraNote replaces the plain "Camera is off" text.
    DrawLine(p, l.preview,
             cameraOn               ? QStringLiteral("Camera is starting...")
             : cameraNote.isEmpty() ? QStringLiteral("Camera is off")
                                    : cameraNote,
             FontRole::kBody, kTextOnBlack, kTextCentre);
    DrawToggleButton(p, l.micToggle,
                     micOn ? QStringLiteral("Mic is ON") : QStringLiteral("Mic is OFF"), micOn,
                     hover == 1, false);
    DrawToggleButton(p, l.cameraToggle,
                     cameraOn ? QStringLiteral("Camera is ON") : QStringLiteral("Camera is OFF"),
                     cameraOn, hover == 2, false);
    const QString lead =
        hosting ? QStringLiteral("Your meeting code:  ") : QStringLiteral("Joining:  ");
    // The code passes through std::string so GroupId can split it into groups, the same way the
    // menu column shows the device ID.
    DrawLine(p, l.codeLine, lead + QString::fromStdString(GroupId(code.toStdString())),
             FontRole::kBody, c[4], kTextCentre);
    // The commit button's fill and frame share one colour, which swaps away from the accent while
    // it is hovered.
    const uint32_t commit = hover == 3 ? c[7] : kAccentGreen;
    FrameRoundRectAA(p, l.commitButton, 7, commit, commit);
    DrawLine(p, l.commitButton,
             hosting ? QStringLiteral("Start meeting") : QStringLiteral("Join meeting"),
             FontRole::kBody, c[10], kTextCentre);
    const bool cancelHot = hover == 4;
    FrameRoundRectAA(p, l.cancelButton, 7, cancelHot ? c[8] : c[1], cancelHot ? c[5] : c[7]);
    DrawLine(p, l.cancelButton, QStringLiteral("Cancel"), FontRole::kBody, cancelHot ? c[3] : c[4],
             kTextCentre);
}

}  // namespace velmor::ui
