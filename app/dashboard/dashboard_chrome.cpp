/*
 * Paints the fixed parts of each dashboard pane: the cards, captions, notes and empty-list
 * messages. DrawDashboardChrome picks one helper by pane. Each helper reads its rectangles from a
 * DashboardLayout that was already computed, and its colours from indices into the Palette from
 * P(). Settings and Permissions are painted inside a clip limited to the page below the sub-tab
 * band, so their scrolled cards cannot spill over the tabs. The counts passed in choose whether
 * empty-state text appears. The meeting flags choose between the lobby-style Connect page and the
 * live-meeting line.
 */
#include <algorithm>
#include <utility>

#include <QPainter>

#include "app/dashboard/dashboard_pages.h"
#include "app/dashboard/login_item_note.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/text_format.h"

namespace velmor::ui {
namespace {

// This opacity is shared by the watermarks in the recent card, the list panes' card and the
// join-meeting card.
constexpr double kWatermarkOpacity = 0.65;

void Card(QPainter& p, const Rect& r) {
    // Every card is a rounded frame with radius 12 in Palette entries 1 and 6, so all panes share
    // one card look.
    FrameRoundRectAA(p, r, 12, P()[1], P()[6]);
}

void Caption(QPainter& p, const Rect& r, const QString& text, double tracking) {
    // Captions are vertically centred; callers pass tracking 0.5 on the dashboard and list panes
    // and 0.8 on Settings and Connect.
    DrawTrackedText(p, r, text, FontRole::kCaption, P()[4], tracking, kTextMiddle);
}

// Wrapped: a narrow window gives a note two lines.
void Note(QPainter& p, const Rect& r, const QString& text) {
    DrawTrackedText(p, r, text, FontRole::kSmall, P()[4], 0, kTextWrap);
}

// Up to two lines from the list's top.
void EmptyState(QPainter& p, const Rect& list, const QString& text, FontRole role, double height) {
    // The box starts 6 below the list's top and is twice `height` tall: with height 26 it spans
    // list.top + 6 to list.top + 58.
    DrawTrackedText(p, Rect{list.left, list.top + 6, list.right, list.top + 6 + 2 * height}, text,
                    role, P()[4], 0, kTextWrap);
}

void DashboardChrome(QPainter& p, const DashboardLayout& d, int historyCount) {
    const Palette& c = P();
    // The heading and tagline sit at fixed y 63 to 98, above the quick card that begins at 112.
    DrawLine(p, Rect{d.quickCard.left, 63, d.quickCard.right, 81}, QStringLiteral("Quick Connect"),
             FontRole::kBodyLarge, c[3], 0);
    DrawLine(p, Rect{d.quickCard.left, 83, d.quickCard.right, 98},
             QStringLiteral("Ultra-low latency support — without the sour."), FontRole::kSmall,
             c[4], 0);
    Card(p, d.quickCard);
    Card(p, d.recentCard);
    DrawCitrusWatermark(p, d.recentCard, kWatermarkOpacity);
    Caption(p, d.dialLabel, QStringLiteral("ENTER ID"), 0.5);
    Caption(p, d.nameLabel, QStringLiteral("YOUR NAME"), 0.5);
    Caption(p, d.orgLabel, QStringLiteral("ORGANIZATION"), 0.5);
    Caption(p, d.recentLabel, QStringLiteral("RECENT"), 0.5);
    // The message appears only for a count of exactly zero.
    if (historyCount == 0) {
        EmptyState(p, d.recentList,
                   QStringLiteral("Nothing yet - connections you make will appear here."),
                   FontRole::kBody, 26);
    }
}

void ListChrome(QPainter& p, const DashboardLayout& d, Pane pane, int historyCount,
                int devicesCount) {
    Card(p, d.paneCard);
    DrawCitrusWatermark(p, d.paneCard, kWatermarkOpacity);
    // Any pane other than History or Activity gets "SAVED DEVICES", which is how the Devices pane
    // is labelled.
    const QString header = pane == Pane::kHistory    ? QStringLiteral("CONNECTION HISTORY")
                           : pane == Pane::kActivity ? QStringLiteral("LIVE ACTIVITY")
                                                     : QStringLiteral("SAVED DEVICES");
    Caption(p, d.paneHeader, header, 0.5);
    // Only History and Devices get an empty message; the Activity pane never draws one.
    if (pane == Pane::kHistory && historyCount == 0) {
        EmptyState(p, d.paneList, QStringLiteral("No connections recorded yet."), FontRole::kSmall,
                   24);
    }
    if (pane == Pane::kDevices && devicesCount == 0) {
        EmptyState(p, d.paneList,
                   QStringLiteral(
                       "No saved devices yet - use Add device to name one you connect to often."),
                   FontRole::kSmall, 24);
    }
}

void SettingsChrome(QPainter& p, const DashboardLayout& d) {
    for (const Rect& card : {d.profileCard, d.accessCard, d.installCard, d.developerCard,
                             d.cameraCard, d.micCard, d.previewCard}) {
        Card(p, card);
    }
    const std::pair<Rect, const char*> captions[] = {
        {d.profileLabel, "NETWORK QUALITY PROFILE"},
        {d.accessLabel, "ACCESS"},
        {d.installLabel, "INSTALLATION"},
        {d.developerLabel, "DEVELOPER"},
        {d.cameraLabel, "CAMERA"},
        {d.micLabel, "MICROPHONE"},
    };
    for (const auto& [rect, text] : captions) {
        Caption(p, rect, QString::fromUtf8(text), 0.8);
    }
    // The installation note is worked out afresh on every paint from the detected execution mode
    // and the login-item kind.
    Note(p, d.installNote,
         app::LoginItemNote(installer::DetectExecutionMode(), installer::SessionLoginItemKind()));
    Note(p, d.developerNote,
         QStringLiteral(
             "Camera, microphone, chat and the call panel. Off while they are being tested."));
    DrawTrackedText(p, d.versionLine, QStringLiteral("Version 2.50.20 (Build 520)"),
                    FontRole::kSmall, P()[4], 0.8, kTextCentre | kTextMiddle);
}

void ConnectChrome(QPainter& p, const DashboardLayout& d, const std::string& deviceId,
                   bool meetingActive, bool codeMasked, bool callFeatures) {
    const Palette& c = P();
    // The device ID is shown in the grouped form GroupId returns, both on the live line and in the
    // share box.
    const QString groupedId = QString::fromStdString(GroupId(deviceId));
    // The access code admits one viewer and then changes, so no one code lets a group in.
    // While this screen is presented every guest reads it: the code goes to the host alone.
    const QString howGuestsJoin =
        codeMasked
            ? QStringLiteral(
                  "Each guest joins from their Connect tab with this code and the access code "
                  "you give them. You are presenting, so the access code is hidden from the "
                  "guests: Copy puts it on your clipboard alone, for you to pass to the next "
                  "guest; Show would put it on every guest's screen.")
            : QStringLiteral(
                  "Each guest joins from their Connect tab with this code and the access code "
                  "shown here at that moment (it admits one guest, then changes), or with your "
                  "unattended password.");
    // While a meeting runs, only the code line and its note are drawn, and the early return skips
    // both cards.
    if (meetingActive) {
        const QString lead = QStringLiteral("Meeting code");
        DrawLine(p, d.liveCodeLine, lead, FontRole::kSmall, c[4], 0);
        // The code starts 12 past the measured width of "Meeting code": with the line's left at
        // 256 and the lead measuring 80, it starts at 348.
        const double after = d.liveCodeLine.left + TextWidth(p, lead, FontRole::kSmall) + 12;
        DrawLine(p, Rect{after, d.liveCodeLine.top, d.liveCodeLine.right, d.liveCodeLine.bottom},
                 groupedId, FontRole::kHeadline, c[14], 0);
        DrawTrackedText(p, d.liveCodeNote, howGuestsJoin, FontRole::kSmall, c[4], 0, kTextWrap);
        return;
    }
    Card(p, d.startMeetingCard);
    Card(p, d.joinMeetingCard);
    DrawCitrusWatermark(p, d.joinMeetingCard, kWatermarkOpacity);
    Caption(p, d.startMeetingLabel, QStringLiteral("START A MEETING"), 0.8);
    Caption(p, d.joinMeetingLabel, QStringLiteral("JOIN A MEETING"), 0.8);
    const Rect& box = d.shareCodeBox;
    DrawLine(p, Rect{box.left, box.top, box.right, box.top + 30},
             QStringLiteral("Your meeting code:  ") + groupedId, FontRole::kHeadline, c[14], 0);
    DrawTrackedText(p, Rect{box.left, box.top + 34, box.right, box.bottom}, howGuestsJoin,
                    FontRole::kSmall, c[4], 0, kTextWrap);
    // With call features off, the note is drawn in entry 14 instead of 4, the same entry as the
    // meeting code.
    if (callFeatures) {
        DrawTrackedText(p, d.meetingNote,
                        QStringLiteral("Meetings are watch-only: everyone sees the presenter's "
                                       "screen, talks and shows camera. No remote control."),
                        FontRole::kSmall, c[4], 0, kTextWrap);
    } else {
        DrawTrackedText(p, d.meetingNote,
                        QStringLiteral("Meetings are OFF. Turn on \"Enable call features\" in "
                                       "Settings -> Developer, then come back here."),
                        FontRole::kSmall, c[14], 0, kTextWrap);
    }
}

void PermissionsChrome(QPainter& p, const DashboardLayout& d) {
    for (const Rect& card : d.permissionCards) {
        Card(p, card);
    }
}

}  // namespace

void DrawDashboardChrome(QPainter& p, const DashboardLayout& layout, Pane pane, int historyCount,
                         const std::string& deviceId, bool meetingActive, bool codeMasked,
                         int devicesCount, bool callFeatures) {
    const Rect& content = layout.content;
    // The page begins below the sub-tab band. The max keeps its bottom from rising above its top
    // when the content is shorter than the band, which leaves a zero-height clip.
    const Rect page{content.left, content.top + kSubTabBandHeight, content.right,
                    std::max(content.bottom, content.top + kSubTabBandHeight)};
    switch (pane) {
        case Pane::kDashboard:
            DashboardChrome(p, layout, historyCount);
            break;
        case Pane::kHistory:
        case Pane::kActivity:
        case Pane::kDevices:
            ListChrome(p, layout, pane, historyCount, devicesCount);
            break;
        case Pane::kSettings:
        case Pane::kPermissions:
            // The save and restore pair keeps the clip below from reaching anything painted after
            // this call.
            p.save();
            // IntersectClip narrows any clip the painter already has, so these two panes never
            // paint outside it.
            p.setClipRect(QRectF(page.left, page.top, page.Width(), page.Height()),
                          Qt::IntersectClip);
            if (pane == Pane::kSettings) {
                SettingsChrome(p, layout);
            } else {
                PermissionsChrome(p, layout);
            }
            p.restore();
            break;
        case Pane::kConnect:
            ConnectChrome(p, layout, deviceId, meetingActive, codeMasked, callFeatures);
            break;
    }
}

}  // namespace velmor::ui
