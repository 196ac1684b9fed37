/*
 * Turns a window size into every rectangle of every pane, all held in one DashboardLayout,
 * whichever pane is showing. ComputePageFrame fixes the page's padding and edges once, and each
 * pane's helper lays its controls out against that frame. Settings and Permissions are offset by
 * `b`, which is derived from the scroll offset, so one number scrolls both pages. The public
 * helpers that follow work from a finished layout: the hosted-sessions card fits between the menu
 * rows and the identity block, and the connect card and lobby centre themselves in the content
 * rectangle.
 */
#include "app/dashboard/dashboard_layout.h"

#include <algorithm>

namespace velmor::ui {
namespace {

// Both the menu column and the content start this far down the window.
constexpr double kTabStripHeight = 46;

// The page's horizontal frame: its padding, its content edges and the bottom of the
// list panes' full-height card.
struct PageFrame {
    double pad, left, right, cardBottom;
};

PageFrame ComputePageFrame(double w, double h) {
    const double page = w - kMenuColumnWidth;
    // The padding steps with the page width beside the menu column: a 700-wide page gets 32 and a
    // 1000-wide page gets 44.
    const double pad = page < 600 ? 24 : (page < 960 ? 32 : 44);
    const double left = kMenuColumnWidth + pad;
    // The right edge stays at least 340 past the left edge, even when that runs past the window,
    // and the list card's bottom never rises above 228.
    return {pad, left, std::max(w - pad, left + 340), std::max(h - 20, 228.0)};
}

void LayOutIdentityColumn(DashboardLayout& d, double h) {
    // Every rectangle is an offset from the window's bottom `h`, so the ID and code block moves as
    // one when the window is resized.
    d.identityBlockTop = h - 184;
    d.idLabel = {16, h - 172, 194, h - 154};
    d.idValue = {16, h - 150, 224, h - 124};
    d.copyIdButton = {202, h - 174, 224, h - 152};
    d.codeLabel = {16, h - 112, 172, h - 94};
    d.codeValue = {16, h - 90, 224, h - 64};
    d.copyCodeButton = {202, h - 114, 224, h - 92};
    d.refreshCodeButton = {176, h - 114, 198, h - 92};
    d.showCodeButton = {160, h - 88, 224, h - 66};
}

void LayOutDashboardPane(DashboardLayout& d, const PageFrame& f, double h) {
    const double L = f.left, R = f.right;
    const double usable = R - L - 36;
    // The side column takes 32% of the usable width, clamped to 190..300; two columns need at
    // least 332 left for dialling after a 20 gap. Example: usable 700 gives side 224, a dial
    // column of 456 and a field of 264.
    const double side = std::clamp(0.32 * usable, 190.0, 300.0);
    const bool twoColumns = usable - 20 - side >= 332;
    const double dialColumn = twoColumns ? usable - 20 - side : usable;
    // The field leaves 192 beyond its right edge for Connect (8 after it, 88 wide) and Disconnect
    // (8 after that, 88 wide).
    const double field = std::clamp(dialColumn - 192, 130.0, 320.0);
    const double x = twoColumns ? R - 18 - side : L + 18;
    const double width = twoColumns ? side : std::min(usable, 340.0);
    // In one column the name and organization fields stack below the dial row at 195 instead of
    // beside it at 130.
    const double top = twoColumns ? 130 : 195;
    // Two columns give a quick-card bottom of 130 + 96 + 18 = 244; one column gives 195 + 96 + 18
    // = 309.
    const double quickBottom = std::max(top + 96, 181.0) + 18;
    const double recentTop = quickBottom + kStatusLineHeight + 8;

    d.quickCard = {L, 112, R, quickBottom};
    d.dashboardStatusLine = {L + 16, quickBottom + 4, R - 16, quickBottom + 4 + kStatusLineHeight};
    d.dialLabel = {L + 18, 130, L + 18 + dialColumn, 143};
    d.dialField = {L + 18, 149, L + 18 + field, 181};
    d.connectButton = {L + 26 + field, 149, L + 114 + field, 181};
    d.disconnectButton = {L + 122 + field, 149, L + 210 + field, 181};
    d.nameLabel = {x, top, x + width, top + 13};
    d.nameField = {x, top + 18, x + width, top + 44};
    d.orgLabel = {x, top + 52, x + width, top + 65};
    d.orgField = {x, top + 70, x + width, top + 96};
    d.recentLabel = {L, recentTop, R - 32, recentTop + 18};
    d.clearRecentButton = {R - 22, recentTop - 2, R, recentTop + 20};
    // The recent card is at least 120 tall, even when the window's bottom would leave it less.
    d.recentCard = {L, recentTop + 26, R, std::max(h - 20, recentTop + 146)};
    d.recentList = {L + 12, recentTop + 34, R - 12, d.recentCard.bottom - 8};
}

void LayOutListPanes(DashboardLayout& d, const PageFrame& f) {
    const double L = f.left, R = f.right, Y = f.cardBottom;
    // The list panes use fixed heights. The add, remove and clear-history buttons share the
    // header's row, to the right of it.
    d.paneHeader = {L, 76, R - 32, 92};
    d.clearHistoryButton = {R - 22, 73, R, 95};
    d.paneCard = {L, 108, R, Y};
    d.paneList = {L + 12, 116, R - 12, Y - 8};
    d.addDeviceButton = {R - 112, 73, R - 30, 97};
    d.removeDeviceButton = {R - 202, 73, R - 120, 97};
}

void LayOutConnectPane(DashboardLayout& d, const PageFrame& f, double w, double h) {
    const double L = f.left, R = f.right;
    d.startMeetingLabel = {L, 82, R, 96};
    // The Connect page outside a meeting uses fixed heights from 82 down to the status line at
    // 458.
    d.startMeetingCard = {L, 104, R, 286};
    // The code's line, then up to four lines of how guests get in.
    d.shareCodeBox = {L + 20, 120, R - 20, 226};
    d.newMeetingButton = {L + 20, 238, L + 200, 268};
    d.joinMeetingLabel = {L, 312, R, 326};
    d.joinMeetingCard = {L, 334, R, 452};
    d.meetingCodeField = {L + 20, 352, L + 240, 382};
    d.joinMeetingButton = {L + 250, 352, L + 350, 382};
    d.meetingNote = {L + 20, 390, R - 20, 444};
    d.connectStatusLine = {L + 20, 458, R - 20, 458 + kStatusLineHeight};
    // While a meeting runs the page is a full-width meeting room under the code's line
    // and up to three lines of how guests get in.
    d.liveCodeLine = {256, 60, w - 242, 88};
    d.copyMeetingCodeButton = {w - 232, 60, w - 136, 88};
    d.endMeetingButton = {w - 126, 60, w - 16, 88};
    d.liveCodeNote = {256, 92, w - 16, 146};
    d.meetingRoomFrame = {256, 152, w - 16, h - 16};
}

// A caption 14 high whose card starts 22 below the caption's top.
Rect Caption(double L, double R, double top) {
    return {L, top, R, top + 14};
}

void LayOutSettingsPane(DashboardLayout& d, const PageFrame& f, double b) {
    // Controls are inset 20 from the card (`E`). `IW` is the width inside the card, and every
    // control width is capped by it.
    const double L = f.left, R = f.right, E = L + 20, IW = R - L - 40;
    auto control = [&](double top, double width) {
        return Rect{E, b + top, E + width, b + top + 30};
    };
    // A note has room for two lines: on a narrow window it wraps.
    auto note = [&](double top) { return Rect{E, b + top, R - 20, b + top + 36}; };
    auto card = [&](double top, double bottom) { return Rect{L, b + top, R, b + bottom}; };

    d.profileLabel = Caption(L, R, b);
    d.profileCard = card(22, 88);
    d.profileDropdown = control(40, std::min(IW, 420.0));
    d.accessLabel = Caption(L, R, b + 114);
    d.accessCard = card(136, 244);
    d.passwordButton = control(154, std::min(IW, 340.0));
    d.accessNote = note(192);
    d.installLabel = Caption(L, R, b + 270);
    d.installCard = card(292, 442);
    d.installButton = control(310, std::min(IW, 280.0));
    d.uninstallButton = control(310, std::min(IW, 200.0));
    d.installNote = note(348);
    d.updatesButton = control(394, std::min(IW, 260.0));
    d.versionLine = {L, b + 456, R, b + 474};
    d.developerLabel = Caption(L, R, b + 496);
    d.developerCard = card(518, 626);
    d.callFeaturesToggle = control(536, std::min(IW, 360.0));
    d.developerNote = note(574);
    d.cameraLabel = Caption(L, R, b + 652);
    d.cameraCard = card(674, 780);
    d.cameraDropdown = control(692, std::min(IW, 420.0));
    d.cameraToggle = {E, b + 732, E + 150, b + 762};
    d.testCameraButton = {E + 160, b + 732, E + 280, b + 762};
    d.micLabel = Caption(L, R, b + 806);
    d.micCard = card(828, 960);
    d.micDropdown = control(846, std::min(IW, 420.0));
    d.micToggle = {E, b + 886, E + 150, b + 916};
    d.testMicButton = {E + 160, b + 886, E + 280, b + 916};
    d.micMeter = {E, b + 926, E + std::min(IW, 360.0), b + 942};
    d.settingsStatusLine = {L + 4, d.micCard.bottom + 4, R,
                            d.micCard.bottom + 4 + kStatusLineHeight};
    d.previewCard = card(1010, 1286);
    d.cameraPreviewFrame = {E, b + 1028, E + 320, b + 1268};
    // The content height is measured from `b`, so it does not change with scrolling: 1286 + 26 =
    // 1312.
    d.settingsContentHeight = d.previewCard.bottom - b + 26;
}

void LayOutPermissionsPane(DashboardLayout& d, const PageFrame& f, double b) {
    const double L = f.left, R = f.right;
    d.permissionsTitle = {L, b, R - 134, b + 30};
    d.refreshStatusButton = {R - 120, b, R, b + 30};
    d.permissionsIntro = {L, b + 38, R, b + 76};
    for (int k = 0; k < kPermissionRowCount; ++k) {
        // Each card is 96 tall, one every 110: k = 0 spans b + 84 to b + 180 and k = 1 spans b +
        // 194 to b + 290.
        d.permissionCards[k] = {L, b + 84 + 110 * k, R, b + 180 + 110 * k};
    }
    const Rect& last = d.permissionCards[kPermissionRowCount - 1];
    d.permissionsStatusLine = {last.left, last.bottom + 6, last.right,
                               last.bottom + 6 + kStatusLineHeight};
    // The status line belongs to the page: scrolling must bring it into view too.
    d.permissionsContentHeight = d.permissionsStatusLine.bottom - b + 14;
}

}  // namespace

DashboardLayout ComputeDashboard(double width, double height, double settingsScrollY) {
    const double w = width, h = height;
    const PageFrame frame = ComputePageFrame(w, h);
    // Settings and Permissions both start at kScrollPageTop less the same scroll offset.
    const double b = kScrollPageTop - settingsScrollY;

    // The value initialisation leaves every rectangle no helper sets at zero.
    DashboardLayout d{};
    d.menuColumn = {0, kTabStripHeight, kMenuColumnWidth, h};
    d.content = {kMenuColumnWidth, kTabStripHeight, w, h};
    d.themeButton = {w - 72, 10, w - 16, 36};
    LayOutIdentityColumn(d, h);
    LayOutDashboardPane(d, frame, h);
    LayOutListPanes(d, frame);
    LayOutConnectPane(d, frame, w, h);
    LayOutSettingsPane(d, frame, b);
    LayOutPermissionsPane(d, frame, b);
    d.generalSubTab = {frame.left, 62, frame.left + 150, 94};
    d.permissionsSubTab = {frame.left + 158, 62, frame.left + 318, 94};
    return d;
}

HostedCardLayout ComputeHostedCard(const DashboardLayout& layout, size_t sessions,
                                   size_t firstRow) {
    constexpr double kCaptionHeight = 24, kRowHeight = 46, kGap = 8;
    HostedCardLayout card;
    // The caption is 24, each row is 46 and the card sits 8 above the identity block. No more than
    // kMostHostedRows viewers are counted, and zero viewers returns an empty card.
    sessions = std::min(sessions, kMostHostedRows);
    if (sessions == 0) {
        return card;
    }
    const double bottom = layout.identityBlockTop - kGap;
    const double room = bottom - ComputeMenuRows(layout).back().rect.bottom - kGap - kCaptionHeight;
    const size_t fit = static_cast<size_t>(std::max(room, 0.0) / kRowHeight);
    // The card shows at least one row even when the room above the identity block is zero or less.
    card.shownRows = std::clamp<size_t>(fit, 1, sessions);
    // The first row is clamped so the shown rows end at the last viewer: with 5 viewers and 3
    // shown, it is at most 2.
    card.firstRow = std::min(firstRow, sessions - card.shownRows);
    const double top =
        bottom - kCaptionHeight - kRowHeight * static_cast<double>(card.shownRows) - 4;
    const double left = layout.menuColumn.left + 10, right = layout.menuColumn.right - 10;
    card.card = {left, top, right, bottom};
    card.caption = {left + 10, top + 6, right - 10, top + 20};
    card.list = {left + 1, top + kCaptionHeight, right - 1, bottom - 4};
    // A row and End button are made for every counted viewer. Rows before `firstRow` sit above the
    // list: with firstRow 2, row 0's top is list.top - 92.
    for (size_t i = 0; i < sessions; ++i) {
        const double rowTop = card.list.top + kRowHeight * (static_cast<double>(i) -
                                                            static_cast<double>(card.firstRow));
        card.rows.push_back({left + 10, rowTop, right - 10, rowTop + kRowHeight});
        card.endButtons.push_back({right - 56, rowTop + 4, right - 8, rowTop + 30});
    }
    return card;
}

Rect SessionMenuRect(double width) {
    // A 96 by 26 box in the top strip, to the left of the theme button, which starts at w - 72.
    return {width - 264, 10, width - 168, 36};
}

std::vector<MenuRow> ComputeMenuRows(const DashboardLayout& layout) {
    struct Entry {
        Pane pane;
        const char* label;
        const char* section;
    };
    // Each row is 34 tall with a 5 gap, and a row that opens a section gets 30 above it for its
    // heading, so Connect's top is column.top + 14 + 4 × 39 + 30 = column.top + 200.
    static constexpr Entry kRows[] = {
        {Pane::kDashboard, "Dashboard", nullptr},     {Pane::kDevices, "Devices", nullptr},
        {Pane::kHistory, "History", nullptr},         {Pane::kActivity, "Activity", nullptr},
        {Pane::kConnect, "Connect", "MEETINGS"},      {Pane::kSettings, "Settings", "SETUP"},
        {Pane::kPermissions, "Permissions", nullptr},
    };
    const Rect& column = layout.menuColumn;
    std::vector<MenuRow> rows;
    double y = column.top + 14;
    for (const Entry& entry : kRows) {
        if (entry.section != nullptr) {
            y += 30;
        }
        rows.push_back({entry.pane, Rect{column.left + 10, y, column.right - 10, y + 34},
                        entry.label, entry.section});
        y += 34 + 5;
    }
    return rows;
}

Rect ConnectCardRect(const DashboardLayout& layout) {
    const Rect& c = layout.content;
    const double cw = c.Width(), ch = c.Height();
    // The card is 320 tall and 280..430 wide. It is centred and raised 40, but never closer than
    // 24 to the content's top.
    const double w = std::clamp(cw - 64, 280.0, 430.0);
    const double left = c.left + (cw - w) / 2;
    // Below the four steps, room for three lines of detail: a failure says its cause whole.
    const double top = c.top + std::max((ch - 320) / 2 - 40, 24.0);
    return {left, top, left + w, top + 320};
}

Rect ConnectCardButtonRect(const DashboardLayout& layout) {
    const Rect card = ConnectCardRect(layout);
    // A 96 by 32 button set 20 from the card's right edge and 18 from its bottom.
    return {card.right - 116, card.bottom - 50, card.right - 20, card.bottom - 18};
}

LobbyLayout ComputeLobbyLayout(const DashboardLayout& layout) {
    const Rect& c = layout.content;
    const double cw = c.Width(), ch = c.Height();
    // The lobby is at most 460 tall and 320..480 wide. Its preview is 16:9 across the inner width,
    // so 480 wide gives a preview 247.5 tall.
    const double h = std::min(ch - 48, 460.0);
    const double w = std::clamp(cw - 64, 320.0, 480.0);
    const double l = c.left + (cw - w) / 2;
    const double t = c.top + std::max((ch - h) / 2 - 24, 16.0);
    const double r = l + w;

    LobbyLayout lobby;
    lobby.title = {l + 20, t + 16, r - 20, t + 40};
    lobby.preview = {l + 20, t + 50, r - 20, t + 50 + (w - 40) * 9 / 16};
    const double p = lobby.preview.bottom;
    lobby.micToggle = {l + 20, p + 12, l + 20 + (w - 48) / 2, p + 46};
    lobby.cameraToggle = {lobby.micToggle.right + 8, p + 12, r - 20, p + 46};
    const double togglesBottom = lobby.micToggle.bottom;
    lobby.codeLine = {l + 20, togglesBottom + 10, r - 20, togglesBottom + 28};
    const double buttonsTop = lobby.codeLine.bottom + 12;
    lobby.commitButton = {r - 170, buttonsTop, r - 20, buttonsTop + 34};
    lobby.cancelButton = {lobby.commitButton.left - 108, buttonsTop, lobby.commitButton.left - 8,
                          buttonsTop + 34};
    // The card reaches past `h` only when the buttons would end below it: at width 480 they end at
    // t + 405.5, so 16 below them is t + 421.5, less than 460.
    lobby.card = {l, t, r, std::max(t + h, lobby.cancelButton.bottom + 16)};
    return lobby;
}

double MaxScrollOffset(double contentHeight, double height) {
    // The visible height is the window height less kScrollPageTop. Content 1312 tall in 700
    // visible can scroll 612, and content that fits gives 0.
    return std::max(contentHeight - (height - kScrollPageTop), 0.0);
}

}  // namespace velmor::ui
