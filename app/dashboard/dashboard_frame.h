#pragma once

#include <string>
#include <vector>

#include <QString>

#include "app/dashboard/dashboard_layout.h"

class QPainter;

namespace velmor::ui {

// The access code as the menu column shows it: six characters as "123 456", any other
// length unchanged.
QString FormatAccessCode(const std::string& code);

// What the status block at the menu column's foot says of this machine: offline,
// registered with the signalling server, listening on the local network with no
// signalling server set, or serving a viewer right now.
// kNoIpv4: the machine has no IPv4 address but loopback, and every connection is IPv4.
enum class MachineStatus { kOffline, kReady, kLocalNetworkOnly, kControlled, kNoIpv4 };

// The menu column: its rows with the History count badge (none for a negative count),
// this machine's ID and access code, and its status. While `codeGuessed`, the code's
// caption warns that someone is guessing it, beside the button that makes a new one.
// While `codeMasked` the code is drawn as dots beside its Show button (`showHovered`).
struct AccessCodeView {
    std::string code;
    bool guessed = false;
    bool masked = false;
    bool showHovered = false;
};
void DrawMenuColumn(QPainter& p, const DashboardLayout& layout, Pane selected, int hovered,
                    int historyCount, MachineStatus status, const std::string& deviceId,
                    const AccessCodeView& accessCode);

// What stands for a secret on a screen others watch.
inline constexpr const char16_t* kMaskedCode = u"\u2022\u2022\u2022 \u2022\u2022\u2022";

// One viewer this machine serves, as the hosted-sessions card shows it: who, and from
// where since when. Plain text.
struct HostedSessionLine {
    QString who;
    QString detail;
};

// The card of the viewers this machine serves (ComputeHostedCard), each with its End
// button, its list scrolled to `firstRow`; `hoveredRow` is the viewer whose button the
// pointer is on, -1 none. Draws nothing for no viewer.
void DrawHostedCard(QPainter& p, const DashboardLayout& layout,
                    const std::vector<HostedSessionLine>& sessions, int hoveredRow,
                    size_t firstRow);

// The card over the page while a dial runs (phase 1 to 4 the steps, 5 connected,
// 6 failed; 0 draws nothing). The target and detail are drawn as plain text.
void DrawConnectCard(QPainter& p, const DashboardLayout& layout, int phase, const QString& target,
                     const QString& detail, bool buttonHover);

// The meeting lobby over the Connect page. `hover` 0 none, 1 microphone toggle, 2 camera
// toggle, 3 commit button, 4 Cancel. `cameraNote`, when not empty, stands in the preview
// of a camera that is off.
void DrawLobby(QPainter& p, const DashboardLayout& layout, bool hosting, const QString& code,
               bool micOn, bool cameraOn, const QString& cameraNote, int hover);

}  // namespace velmor::ui
