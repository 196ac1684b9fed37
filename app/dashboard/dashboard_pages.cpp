/*
 * Draws the live controls of whichever dashboard pane is selected, over the static layer, from a
 * computed DashboardLayout, the controller's DashboardModel and the per-pass PageFacts.
 * DrawPageControls switches on the pane and hands off to one helper per page; those share
 * StatusLine for the last action's message and DrawField for input frames. Settings and
 * Permissions are drawn inside a clip that starts below the sub-tab band, and the band and its two
 * sub-tabs are painted afterwards so that scrolled rows slide under them. Which buttons appear
 * follows the same switches that FocusStops uses to build its focus and hit lists.
 */
#include "app/dashboard/dashboard_pages.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/dashboard_frame.h"
#include "app/ui/controls.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/symbols.h"
#include "app/ui/text_drawing.h"

namespace velmor::app {
namespace {

using ui::Rect;

// An empty message draws nothing, so pages with no status leave their line blank; otherwise the
// text wraps inside the line's rectangle.
void StatusLine(QPainter& p, const Rect& r, const QString& text) {
    if (!text.isEmpty()) {
        ui::DrawTrackedText(p, r, text, ui::FontRole::kSmall, ui::P()[4], 0, ui::kTextWrap);
    }
}

// What a caller needs now to be let in: the access code always admits, the unattended
// password too once one is set. Someone watching the screen is not told which.
QString AccessNote(bool passwordSet, bool masked) {
    // Masking is checked first, so while others watch the wording is the same whether or not a
    // password is set.
    if (masked) {
        return QStringLiteral(
            "A caller needs the six-digit access code shown on this computer, or your unattended "
            "password when one is set.");
    }
    if (passwordSet) {
        return QStringLiteral(
            "A caller needs either your unattended password or the six-digit access code shown "
            "on this computer.");
    }
    return QStringLiteral(
        "Without a password, a caller needs the six-digit access code shown on this computer.");
}

// A text field's frame, with the field's text drawn in it while the field is hidden.
void DrawField(QPainter& p, const Rect& frame, bool focused, const PageFacts::HiddenField* hidden) {
    // A null `hidden` means the field is showing itself, so only the frame is drawn and the field
    // supplies its own text.
    ui::DrawInputFrame(p, frame, focused);
    if (hidden == nullptr) {
        return;
    }
    // With no text the placeholder is drawn in the dimmer colour instead; the text is inset 10 on
    // each side within the frame.
    const bool empty = hidden->text.isEmpty();
    ui::DrawLine(p, Rect{frame.left + 10, frame.top, frame.right - 10, frame.bottom},
                 empty ? hidden->placeholder : hidden->text, ui::FontRole::kBody,
                 empty ? ui::P()[5] : ui::P()[3], 0);
}

void DrawDashboardControls(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                           const PageFacts& f) {
    DrawField(p, d.dialField, f.dialFocused, f.dialShown);
    DrawField(p, d.nameField, f.nameFocused, f.nameShown);
    DrawField(p, d.orgField, f.orgFocused, f.orgShown);
    ui::DrawPushButton(p, d.connectButton, QStringLiteral("Connect"), f.hot == kHitConnect, true,
                       false);
    // The last flag is set whenever no viewer session can be disconnected, while Connect is always
    // drawn with its flags true, false.
    ui::DrawPushButton(p, d.disconnectButton, QStringLiteral("Disconnect"), f.hot == kHitDisconnect,
                       false, !f.sessionActive);
    ui::DrawClearIconButton(p, d.clearRecentButton, f.hot == kHitClearHistory);
    // The model's one status line is drawn here only on the Dashboard pane; other pages draw the
    // same string in their own line.
    StatusLine(p, d.dashboardStatusLine, m.statusLine);
}

void DrawDevicesControls(QPainter& p, const ui::DashboardLayout& d, const PageFacts& f) {
    ui::DrawPushButton(p, d.addDeviceButton, QStringLiteral("Add device"), f.hot == kHitAddDevice,
                       true, false);
    ui::DrawPushButton(p, d.removeDeviceButton, QStringLiteral("Remove"), f.hot == kHitRemoveDevice,
                       false, !f.deviceSelected);
}

void DrawConnectControls(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                         const PageFacts& f) {
    // During a meeting only Copy code and End meeting exist; the early return also leaves out the
    // code field and the status line, matching the Connect stops FocusStops lists.
    if (m.meetingActive) {
        ui::DrawPushButton(p, d.copyMeetingCodeButton, QStringLiteral("Copy code"),
                           f.hot == kHitCopyMeetingCode, false, false);
        ui::DrawPushButton(p, d.endMeetingButton, QStringLiteral("End meeting"),
                           f.hot == kHitEndMeeting, false, false);
        return;
    }
    ui::DrawPushButton(p, d.newMeetingButton, QStringLiteral("New meeting"),
                       f.hot == kHitNewMeeting, true, false);
    DrawField(p, d.meetingCodeField, f.meetingCodeFocused, f.meetingCodeShown);
    ui::DrawPushButton(p, d.joinMeetingButton, QStringLiteral("Join meeting"),
                       f.hot == kHitJoinMeeting, false, false);
    StatusLine(p, d.connectStatusLine, m.statusLine);
}

void DrawMicMeter(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                  const PageFacts& f) {
    const ui::Palette& c = ui::P();
    ui::FrameRoundRectAA(p, d.micMeter, 4, c[2], c[7]);
    // Nothing is filled while the level is 0 or call features are off, leaving only the empty
    // frame.
    if (m.micLevel > 0 && f.callFeatures) {
        // Levels above 100 are drawn full. For example, 50 on a meter 200 wide fills the left 100.
        const int level = std::min(m.micLevel, 100);
        // Three colour bands: 93 and over, 71 to 92, and everything below 71.
        const uint32_t colour = level >= 93 ? c[16] : (level >= 71 ? c[14] : c[13]);
        ui::FillRoundRectAA(
            p,
            Rect{d.micMeter.left, d.micMeter.top,
                 d.micMeter.left + d.micMeter.Width() * level / 100, d.micMeter.bottom},
            4, colour);
    }
}

void DrawSubTabBand(QPainter& p, const ui::DashboardLayout& d, const PageFacts& f, bool general) {
    const Rect& content = d.content;
    // The band is filled solid so that page content scrolled up behind it is covered; it must come
    // after the clipped page for this to work.
    ui::FillSolid(
        p, Rect{content.left, content.top, content.right, content.top + ui::kSubTabBandHeight},
        ui::P()[0]);
    // `general` selects exactly one of the two sub-tabs: General on Settings, Permissions on the
    // Permissions page.
    ui::DrawSubTab(p, d.generalSubTab, QStringLiteral("General Settings"), general,
                   f.hot == kHitGeneralSubTab);
    ui::DrawSubTab(p, d.permissionsSubTab, QStringLiteral("Desktop Permissions"), !general,
                   f.hot == kHitPermissionsSubTab);
}

void DrawSettingsControls(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                          const PageFacts& f) {
    // Call features off greys the camera and mic toggles and test buttons; the two device
    // dropdowns stay live.
    const bool off = !f.callFeatures;
    ui::DrawDropdownButton(p, d.profileDropdown, ProfileName(f.streamProfile),
                           f.hot == kHitProfile);
    const QString passwordLabel = m.unattendedPasswordSet
                                      ? QStringLiteral("Unattended password: SET (change or reset)")
                                      : QStringLiteral("Set unattended password");
    // While masked the button shows the fixed masked text whether or not a password is set, so the
    // SET state is not revealed.
    ui::DrawPushButton(p, d.passwordButton,
                       f.secretsMasked ? QStringLiteral("Unattended password: ") +
                                             QString::fromUtf16(ui::kMaskedCode)
                                       : passwordLabel,
                       f.hot == kHitPassword, false, false);
    ui::DrawTrackedText(p, d.accessNote, AccessNote(m.unattendedPasswordSet, f.secretsMasked),
                        ui::FontRole::kSmall, ui::P()[4], 0, ui::kTextWrap);
    // Only one of the two login-item buttons is drawn, and FocusStops adds only that one, so both
    // share the same slot.
    if (f.loginItemInstalled) {
        ui::DrawPushButton(p, d.uninstallButton, QStringLiteral("Stop starting at login"),
                           f.hot == kHitUninstallLoginItem, false, false);
    } else {
        ui::DrawPushButton(p, d.installButton, QStringLiteral("Start Velmor Remote at login"),
                           f.hot == kHitInstallLoginItem, true, false);
    }
    // The label comes from the model, so the controller can change it without this code knowing
    // its states.
    ui::DrawPushButton(p, d.updatesButton, m.updateLabel, f.hot == kHitUpdates, false, false);
    ui::DrawToggleButton(p, d.callFeaturesToggle,
                         QStringLiteral("Enable Call Features (Camera & Mic)"), f.callFeatures,
                         f.hot == kHitCallFeatures, false);
    ui::DrawDropdownButton(p, d.cameraDropdown, m.cameraName, f.hot == kHitCameraDropdown);
    ui::DrawToggleButton(
        p, d.cameraToggle,
        f.cameraOn ? QStringLiteral("Camera is ON") : QStringLiteral("Camera is OFF"), f.cameraOn,
        f.hot == kHitCameraToggle, off);
    ui::DrawPushButton(p, d.testCameraButton, m.testCameraLabel, f.hot == kHitTestCamera, false,
                       off);
    ui::DrawDropdownButton(p, d.micDropdown, m.micName, f.hot == kHitMicDropdown);
    ui::DrawToggleButton(p, d.micToggle,
                         f.micOn ? QStringLiteral("Mic is ON") : QStringLiteral("Mic is OFF"),
                         f.micOn, f.hot == kHitMicToggle, off);
    ui::DrawPushButton(p, d.testMicButton, m.testMicLabel, f.hot == kHitTestMic, false, off);
    DrawMicMeter(p, d, m, f);
    // With call features off, a note is drawn centred in the preview frame, starting 20 above its
    // vertical middle and inset 16 on each side.
    if (off) {
        const Rect& frame = d.cameraPreviewFrame;
        ui::DrawTrackedText(
            p,
            Rect{frame.left + 16, frame.top + frame.Height() / 2 - 20, frame.right - 16,
                 frame.bottom},
            QStringLiteral("Camera & Mic are OFF - enable them in Settings -> Developer"),
            ui::FontRole::kBody, ui::P()[5], 0, ui::kTextCentre | ui::kTextWrap);
    }
    StatusLine(p, d.settingsStatusLine, m.statusLine);
}

void DrawPermissionRow(QPainter& p, const Rect& card, const PermissionCheck& check) {
    const ui::Palette& c = ui::P();
    // Anything neither granted nor a warning gets the third colour.
    const uint32_t stateColour = check.state == PermissionCheck::State::kGranted   ? c[13]
                                 : check.state == PermissionCheck::State::kWarning ? c[14]
                                                                                   : c[16];
    const bool granted = check.state == PermissionCheck::State::kGranted;
    ui::DrawSymbol(p, check.symbol,
                   Rect{card.left + 12, card.top + 12, card.left + 34, card.top + 34},
                   granted ? c[13] : c[4], 18);
    // The state takes what it needs at the right; the title has the rest.
    const double stateLeft =
        card.right - 12 - std::ceil(ui::TextWidth(p, check.stateText, ui::FontRole::kSmall));
    const Rect title{card.left + 42, card.top + 12, stateLeft - 8, card.top + 34};
    ui::DrawLine(p, title, check.title, ui::FontRole::kBody, c[3], 0);
    ui::DrawLine(p, Rect{stateLeft, card.top + 12, card.right - 12, card.top + 34}, check.stateText,
                 ui::FontRole::kSmall, stateColour, ui::kTextRight);
    // Two lines of hint on a narrow window.
    ui::DrawTrackedText(p, Rect{card.left + 42, title.bottom + 4, card.right - 12, card.bottom - 4},
                        check.hint, ui::FontRole::kSmall, c[4], 0, ui::kTextWrap);
}

void DrawPermissionsControls(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                             const PageFacts& f) {
    const ui::Palette& c = ui::P();
    ui::DrawLine(p, d.permissionsTitle, QStringLiteral("Desktop Permissions & Security"),
                 ui::FontRole::kBodyLarge, c[3], 0);
    ui::DrawPushButton(p, d.refreshStatusButton, QStringLiteral("Refresh Status"),
                       f.hot == kHitRefreshStatus, false, false);
    ui::DrawTrackedText(p, d.permissionsIntro,
                        QStringLiteral("What this desktop session allows for remote screen "
                                       "viewing, mouse & keyboard control, and call features."),
                        ui::FontRole::kSmall, c[4], 0, ui::kTextWrap);
    // With no checks loaded yet, the title, intro and status line are still drawn, just no cards.
    if (f.permissions != nullptr) {
        // Capped at kPermissionRowCount because the layout has only that many card rectangles;
        // extra checks are not drawn.
        const size_t rows = std::min<size_t>(f.permissions->size(), ui::kPermissionRowCount);
        for (size_t k = 0; k < rows; ++k) {
            DrawPermissionRow(p, d.permissionCards[k], (*f.permissions)[k]);
        }
    }
    StatusLine(p, d.permissionsStatusLine, m.statusLine);
}

// Runs `draw` clipped to the page below the sub-tab band.
template <typename Draw>
void BelowBand(QPainter& p, const ui::DashboardLayout& d, Draw draw) {
    const Rect& content = d.content;
    // The clip starts kSubTabBandHeight below the content top and runs to its bottom; the height
    // is clamped at 0 when the content is shorter than the band.
    const double top = content.top + ui::kSubTabBandHeight;
    p.save();
    // IntersectClip keeps any clip the caller set; save and restore return the painter to its
    // unclipped state for the band drawn next.
    p.setClipRect(QRectF(content.left, top, content.Width(), std::max(content.bottom - top, 0.0)),
                  Qt::IntersectClip);
    draw();
    p.restore();
}

}  // namespace

QString ProfileName(int profile) {
    static const char* const kNames[] = {
        "Adaptive Quality (60-15 FPS)", "Best Quality - Ultra LAN (60 FPS)",
        "Balanced Quality - WAN (30 FPS)", "Best Performance - Low Bandwidth (15 FPS)"};
    // Out-of-range indices are clamped rather than rejected: -1 gives the first name and 7 gives
    // the last.
    return QString::fromUtf8(kNames[std::clamp(profile, 0, 3)]);
}

void DrawPageControls(QPainter& p, const ui::DashboardLayout& d, const DashboardModel& m,
                      const PageFacts& f) {
    switch (m.pane) {
        case ui::Pane::kDashboard:
            DrawDashboardControls(p, d, m, f);
            break;
        case ui::Pane::kHistory:
            // History has only its clear button as a live control; Activity below has none.
            ui::DrawClearIconButton(p, d.clearHistoryButton, f.hot == kHitClearHistory);
            break;
        case ui::Pane::kActivity:
            break;
        case ui::Pane::kDevices:
            DrawDevicesControls(p, d, f);
            break;
        case ui::Pane::kConnect:
            DrawConnectControls(p, d, m, f);
            break;
        case ui::Pane::kSettings:
            // Page first, clipped below the band, then the band and sub-tabs unclipped over it.
            BelowBand(p, d, [&] { DrawSettingsControls(p, d, m, f); });
            DrawSubTabBand(p, d, f, true);
            break;
        case ui::Pane::kPermissions:
            BelowBand(p, d, [&] { DrawPermissionsControls(p, d, m, f); });
            DrawSubTabBand(p, d, f, false);
            break;
    }
}

}  // namespace velmor::app
