/*
 * Paints the dashboard's left menu column and the card of people controlling this machine. The
 * column is drawn in order: background, right divider, one row per entry from ComputeMenuRows, the
 * identity block with the ID and access code, then the status block along the column's bottom. The
 * hosted card draws only the rows that the scroll position leaves visible, clipped to its list,
 * and adds a position bar when some rows are hidden. All colours come from the current palette
 * P(), so each call follows the current theme.
 */
#include <algorithm>

#include <QPainter>

#include "app/dashboard/dashboard_frame.h"
#include "app/ui/controls.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/symbols.h"
#include "app/ui/text_drawing.h"
#include "app/ui/text_format.h"

namespace velmor::ui {
namespace {

// Gives the symbol name DrawSymbol draws for each pane; a value the switch does not name gets the
// empty name.
const char* SymbolFor(Pane pane) {
    switch (pane) {
        case Pane::kDashboard:
            return "rectangle.grid.2x2";
        case Pane::kHistory:
            return "clock.arrow.circlepath";
        case Pane::kActivity:
            return "bolt.fill";
        case Pane::kSettings:
            return "slider.horizontal.3";
        case Pane::kConnect:
            return "person.2";
        case Pane::kDevices:
            return "display";
        case Pane::kPermissions:
            return "hand.raised.fill";
    }
    return "";
}

// The pill is the text's width plus 10, at least 20, ends 8 points inside the row's right edge and
// is 18 tall around the row's middle; radius 9 rounds its ends fully. A count of 3 whose text is 6
// wide gets width 20, so in a row ending at 220 it spans 192 to 212.
void DrawCountBadge(QPainter& p, const Rect& row, int count, bool selected) {
    const Palette& c = P();
    const QString text = QString::number(count);
    const double width = std::max(TextWidth(p, text, FontRole::kSmall) + 10, 20.0);
    const double mid = (row.top + row.bottom) / 2;
    const Rect pill{row.right - 8 - width, mid - 9, row.right - 8, mid + 9};
    FillRoundRectAA(p, pill, 9, selected ? kAccentGreen : c[7]);
    DrawLine(p, pill, text, FontRole::kSmall, selected ? c[10] : c[20], kTextCentre);
}

void DrawMenuRow(QPainter& p, const MenuRow& row, bool selected, bool hovered, int historyCount) {
    const Palette& c = P();
    const Rect& r = row.rect;
    // A section caption sits in the 16-point band above the row, from 20 to 4 points over its top,
    // so the layout must leave that gap above any row that opens a section.
    if (row.section != nullptr) {
        DrawTrackedText(p, Rect{r.left + 12, r.top - 20, r.right, r.top - 4},
                        QString::fromUtf8(row.section), FontRole::kCaption, c[4], 0.6, kTextBottom);
    }
    // A selected row gets a fill and a thin accent bar 4 points short of its top and bottom; a
    // hovered row gets a fill only. DrawMenuColumn never marks one row as both.
    if (selected) {
        FillRoundRectAA(p, r, 8, c[1]);
        FillRoundRectAA(p, Rect{r.left + 1.5, r.top + 4, r.left + 5, r.bottom - 4}, 1.5,
                        kAccentGreen);
    } else if (hovered) {
        FillRoundRectAA(p, r, 8, c[8]);
    }
    const uint32_t ink = selected || hovered ? c[3] : c[4];
    DrawSymbol(p, SymbolFor(row.pane), Rect{r.left + 12, r.top, r.left + 32, r.bottom}, ink, 14);
    DrawLine(p, Rect{r.left + 38, r.top, r.right - 10, r.bottom}, QString::fromUtf8(row.label),
             FontRole::kBody, ink, 0);
    // Only the History row shows a count badge; a negative count hides it, while zero still shows
    // "0".
    if (row.pane == Pane::kHistory && historyCount >= 0) {
        DrawCountBadge(p, r, historyCount, selected);
    }
}

void DrawIdentityBlock(QPainter& p, const DashboardLayout& d, const std::string& deviceId,
                       const AccessCodeView& access) {
    const bool codeGuessed = access.guessed;
    const Palette& c = P();
    FillSolid(p, Rect{12, d.identityBlockTop, 228, d.identityBlockTop + 1}, c[6]);
    DrawTrackedText(p, d.idLabel, QStringLiteral("YOUR ID"), FontRole::kCaption, c[4], 0.6,
                    kTextMiddle);
    // With no device ID yet, a row of dashes takes the ID's place; otherwise GroupId splits the ID
    // for reading.
    const QString id =
        deviceId.empty() ? QStringLiteral("---------") : QString::fromStdString(GroupId(deviceId));
    DrawLine(p, d.idValue, id, FontRole::kHeadline, c[14], 0);
    DrawTrackedText(
        p, d.codeLabel,
        codeGuessed ? QStringLiteral("SOMEONE IS GUESSING") : QStringLiteral("ACCESS CODE"),
        FontRole::kCaption, codeGuessed ? c[14] : c[4], 0.6, kTextMiddle);
    // While masked, the masked placeholder and a Show button stand in for the code; otherwise the
    // code is drawn split by FormatAccessCode.
    if (access.masked) {
        DrawLine(p, d.codeValue, QString::fromUtf16(kMaskedCode), FontRole::kHeadline, c[13], 0);
        DrawPushButton(p, d.showCodeButton, QStringLiteral("Show"), access.showHovered, false,
                       false);
    } else {
        DrawLine(p, d.codeValue, FormatAccessCode(access.code), FontRole::kHeadline, c[13], 0);
    }
}

// kOffline, and any value the switch does not name, read "Offline".
QString StatusText(MachineStatus status) {
    switch (status) {
        case MachineStatus::kReady:
            return QStringLiteral("Ready to accept");
        case MachineStatus::kLocalNetworkOnly:
            return QStringLiteral("Ready on local network");
        case MachineStatus::kControlled:
            return QStringLiteral("Controlled remotely");
        case MachineStatus::kNoIpv4:
            return QStringLiteral("Offline: no IPv4 address");
        case MachineStatus::kOffline:
            break;
    }
    return QStringLiteral("Offline");
}

// Everything here is placed from `h`, the column's bottom: the divider 56 points above it, then
// the caption, the dot and the status line in the last 45 points.
void DrawStatusBlock(QPainter& p, double h, MachineStatus status) {
    const Palette& c = P();
    FillSolid(p, Rect{12, h - 56, 228, h - 55}, c[6]);
    DrawLine(p, Rect{18, h - 45, 230, h - 30}, QStringLiteral("This machine"), FontRole::kSmall,
             c[4], 0);
    // Accepting covers kReady, kLocalNetworkOnly and kControlled. kControlled takes its own dot
    // colour but still glows, because the glow follows `accepting`.
    const bool accepting = status != MachineStatus::kOffline && status != MachineStatus::kNoIpv4;
    const uint32_t dot = status == MachineStatus::kControlled ? c[14]
                         : accepting                          ? kAccentGreen
                                                              : c[15];
    DrawGlowDot(p, 21, h - 20, 3, dot, accepting);
    DrawLine(p, Rect{32, h - 30, 230, h - 10}, StatusText(status), FontRole::kBody, c[4], 0);
}

}  // namespace

// Only a code of exactly six UTF-16 units is split into two groups of three, so "123456" becomes
// "123 456". Any other length, the empty code included, comes back unchanged.
QString FormatAccessCode(const std::string& code) {
    const QString text = QString::fromStdString(code);
    if (text.size() != 6) {
        return text;
    }
    return text.left(3) + QLatin1Char(' ') + text.right(3);
}

void DrawMenuColumn(QPainter& p, const DashboardLayout& layout, Pane selected, int hovered,
                    int historyCount, MachineStatus status, const std::string& deviceId,
                    const AccessCodeView& accessCode) {
    const Palette& c = P();
    const Rect& column = layout.menuColumn;
    FillSolid(p, column, c[2]);
    FillSolid(p, Rect{column.right - 1, column.top, column.right, column.bottom}, c[6]);
    // `hovered` is compared with the pane's integer value, so any value that matches no pane
    // hovers nothing. The selected row is never drawn as hovered.
    for (const MenuRow& row : ComputeMenuRows(layout)) {
        const bool isSelected = row.pane == selected;
        DrawMenuRow(p, row, isSelected, !isSelected && static_cast<int>(row.pane) == hovered,
                    historyCount);
    }
    DrawIdentityBlock(p, layout, deviceId, accessCode);
    DrawStatusBlock(p, column.bottom, status);
}

// Row, button and session indices line up: card.rows and card.endButtons come from
// ComputeHostedCard for sessions.size(), and row i shows sessions[i]. When the card has no rows,
// nothing is drawn.
void DrawHostedCard(QPainter& p, const DashboardLayout& layout,
                    const std::vector<HostedSessionLine>& sessions, int hoveredRow,
                    size_t firstRow) {
    const HostedCardLayout card = ComputeHostedCard(layout, sessions.size(), firstRow);
    if (card.rows.empty()) {
        return;
    }
    const Palette& c = P();
    FrameRoundRectAA(p, card.card, 8, c[1], c[14]);
    DrawTrackedText(p, card.caption,
                    card.rows.size() == 1
                        ? QStringLiteral("REMOTE CONTROL BY")
                        : QStringLiteral("REMOTE CONTROL BY (%1)").arg(card.rows.size()),
                    FontRole::kCaption, c[14], 0.6, kTextMiddle);
    // The clip keeps a partly scrolled row inside the list's rectangle. It is restored before the
    // position bar, which lies at the card's right edge.
    p.save();
    p.setClipRect(QRectF(card.list.left, card.list.top, card.list.Width(), card.list.Height()),
                  Qt::IntersectClip);
    // Only rows firstRow to firstRow + shownRows - 1 are drawn, and hoveredRow is matched against
    // that same absolute index.
    for (size_t i = card.firstRow; i < card.firstRow + card.shownRows; ++i) {
        const Rect& row = card.rows[i];
        const Rect& end = card.endButtons[i];
        // The name line is 20 points tall and stops 6 points short of the End button; the detail
        // line fills the row below the button's bottom.
        DrawLine(p, Rect{row.left, row.top, end.left - 6, row.top + 20}, sessions[i].who,
                 FontRole::kBody, c[3], 0);
        DrawLine(p, Rect{row.left, end.bottom, row.right, row.bottom}, sessions[i].detail,
                 FontRole::kSmall, c[4], 0);
        DrawPushButton(p, end, QStringLiteral("End"), hoveredRow == static_cast<int>(i), false,
                       false);
    }
    p.restore();
    if (card.shownRows < card.rows.size()) {
        // Where the list stands among all the viewers, as a thin bar along its right edge.
        const double track = card.list.Height() - 4;
        const double total = static_cast<double>(card.rows.size());
        const double top = card.list.top + 2 + track * static_cast<double>(card.firstRow) / total;
        const double height = track * static_cast<double>(card.shownRows) / total;
        FillRoundRectAA(p, Rect{card.card.right - 5, top, card.card.right - 2, top + height}, 1.5,
                        c[5]);
    }
}

}  // namespace velmor::ui
