#pragma once

#include <string>
#include <vector>

#include "app/dashboard/dashboard_layout.h"
#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/permission_checks.h"

class QPainter;

namespace velmor::ui {

// The static layer of the selected pane: cards, captions, explanations and empty
// states. Drawn clipped to the content area, under the live controls. `codeMasked`: the
// guests watching see this screen, so the meeting page tells how to hand the code on.
void DrawDashboardChrome(QPainter& p, const DashboardLayout& layout, Pane pane, int historyCount,
                         const std::string& deviceId, bool meetingActive, bool codeMasked,
                         int devicesCount, bool callFeatures);

}  // namespace velmor::ui

namespace velmor::app {

// What the pages' live controls show besides the model: facts read for this draw pass.
struct PageFacts {
    int hot = 0;
    int historyCount = 0;
    int devicesCount = 0;
    bool deviceSelected = false;
    bool sessionActive = false;  // a viewer session can be disconnected
    bool callFeatures = false;
    int streamProfile = 0;
    bool loginItemInstalled = false;
    bool micOn = false;
    bool cameraOn = false;
    std::string deviceId;
    const std::vector<PermissionCheck>* permissions = nullptr;
    // Which input frames draw their focused border.
    bool dialFocused = false;
    bool nameFocused = false;
    bool orgFocused = false;
    bool meetingCodeFocused = false;
    // Others watch this screen: the unattended password's state is not shown.
    bool secretsMasked = false;
    // A text field hidden under a card, as it stands: its text, else its placeholder
    // (dimmed). Drawn in its input frame so that the field does not look empty; null
    // while the field shows itself.
    struct HiddenField {
        QString text;
        QString placeholder;
    };
    const HiddenField* dialShown = nullptr;
    const HiddenField* nameShown = nullptr;
    const HiddenField* orgShown = nullptr;
    const HiddenField* meetingCodeShown = nullptr;
};

// The network profile names, index 0 to 3.
QString ProfileName(int profile);

// The live controls of the selected pane over its chrome. Settings and Permissions clip
// themselves below their sub-tab band and draw the band and the sub-tabs last.
void DrawPageControls(QPainter& p, const ui::DashboardLayout& layout, const DashboardModel& model,
                      const PageFacts& facts);

}  // namespace velmor::app
