/*
 * Draws the history and saved-device row cards on a shared frame: a card, a coloured dot and a
 * pencil box. On that frame go a title line and a subtitle line whose parts are joined by a dot
 * separator. Also formats the age of a last connection, and gives the pencil's hit rectangle so
 * clicks line up with the drawn box.
 */
#include "app/dashboard/row_drawing.h"

#include <QPainter>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/text_format.h"

namespace velmor::ui {
namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Separator() {
    return QStringLiteral("  ·  ");
}

// The frame both row kinds share: the card, the dot and the pencil box.
void DrawRowFrame(QPainter& p, const Rect& r, bool selected, bool focused, uint32_t dot) {
    const Palette& c = P();
    FillSolid(p, r, c[1]);
    // Inset 1 horizontally and 3 vertically within the row, leaving a 6-point gap between stacked
    // cards.
    const Rect card{r.left + 1, r.top + 3, r.right - 1, r.bottom - 3};
    // A selected card is framed in the accent colour only while the list has focus.
    if (selected) {
        FrameRoundRectAA(p, card, 8, c[8], focused ? kAccentGreen : c[7]);
    } else {
        FrameRoundRectAA(p, card, 8, c[1], c[6]);
    }
    DrawGlowDot(p, r.left + 18, r.top + 21, 3, dot, false);
    // The box spans 39 to 15 in from the right edge; PencilHitRect mirrors it with 4 points of
    // slack left, right and above.
    const Rect pencil{r.right - 39, r.top + 11, r.right - 15, r.top + 31};
    FrameRoundRectAA(p, pencil, 4, c[2], c[6]);
    DrawLine(p, pencil, QStringLiteral("✎"), FontRole::kSmall, c[4], kTextCentre);
}

// The title stops at titleRight so it does not run into the duration or the pencil; the subtitle
// runs to 15 from the right.
void DrawTitleAndSubtitle(QPainter& p, const Rect& r, double titleRight, const QString& title,
                          const QString& subtitle) {
    const Palette& c = P();
    DrawLine(p, Rect{r.left + 31, r.top + 11, titleRight, r.top + 31}, title, FontRole::kBodyLarge,
             c[3], 0);
    DrawLine(p, Rect{r.left + 31, r.top + 31, r.right - 15, r.top + 49}, subtitle, FontRole::kSmall,
             c[4], 0);
}

}  // namespace

QString LastConnectedText(uint64_t then, uint64_t now) {
    if (then == 0) {
        return QStringLiteral("never connected");
    }
    // Ages up to 59 seconds, and a `now` not after `then`, both read "just now".
    if (now <= then || now - then <= 59) {
        return QStringLiteral("just now");
    }
    // Whole units, truncated: 7199 s gives "1 h ago" and 90000 s gives "1 d ago".
    const uint64_t age = now - then;
    if (age < 3600) {
        return QString::number(age / 60) + QStringLiteral(" min ago");
    }
    if (age >= 86400) {
        return QString::number(age / 86400) + QStringLiteral(" d ago");
    }
    return QString::number(age / 3600) + QStringLiteral(" h ago");
}

void DrawHistoryRow(QPainter& p, const Rect& r, bool selected, const std::string& when,
                    const std::string& target, const std::string& alias,
                    const QString& outcomeLabel, const QString& endingLabel,
                    const QString& purposeLabel, uint32_t colour, uint32_t seconds, bool focused) {
    DrawRowFrame(p, r, selected, focused, colour);
    // When there is a duration it takes the space left of the pencil, and the title is cut 60
    // points earlier.
    const QString duration = QString::fromStdString(FormatDuration(seconds));
    double titleRight = r.right - 45;
    if (!duration.isEmpty()) {
        DrawLine(p, Rect{r.right - 99, r.top + 11, r.right - 45, r.top + 31}, duration,
                 FontRole::kSmall, P()[4], kTextRight);
        titleRight = r.right - 105;
    }
    const QString grouped = Utf8(GroupId(target));
    QString title = grouped;
    QString subtitle;
    // An alias distinct from the target becomes the title, and the grouped target moves to the
    // front of the subtitle.
    if (!alias.empty() && alias != target) {
        title = Utf8(alias);
        subtitle = grouped + Separator() + QLatin1Char(' ');
    }
    if (!purposeLabel.isEmpty()) {
        subtitle += purposeLabel + Separator();
    }
    // Subtitle order: target, purpose, outcome, ending, time; each part other than the outcome
    // appears only when it is present.
    subtitle += outcomeLabel;
    if (!endingLabel.isEmpty()) {
        subtitle += Separator() + endingLabel;
    }
    if (!when.empty()) {
        subtitle += Separator() + Utf8(when);
    }
    DrawTitleAndSubtitle(p, r, titleRight, title, subtitle);
}

void DrawDeviceRow(QPainter& p, const Rect& r, bool selected, const std::string& alias,
                   const std::string& deviceId, const std::string& note,
                   const QString& lastConnected, bool focused) {
    DrawRowFrame(p, r, selected, focused, P()[5]);
    QString subtitle = Utf8(GroupId(deviceId));
    if (!note.empty()) {
        subtitle += Separator() + Utf8(note);
    }
    subtitle += Separator() + lastConnected;
    DrawTitleAndSubtitle(p, r, r.right - 45, Utf8(alias), subtitle);
}

// Row n's hit box spans y from 54n+7 to 54n+31; row 2 runs from 115 to 139.
Rect PencilHitRect(double listWidth, int row) {
    return {listWidth - 43, kRowHeight * row + 7, listWidth - 11, kRowHeight * row + 31};
}

}  // namespace velmor::ui
