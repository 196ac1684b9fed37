#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/geometry.h"

class QPainter;

namespace velmor::ui {

// One tab to draw: a viewer session.
struct TabInfo {
    uint64_t id = 0;
    std::string title;   // UTF-8, shown as plain text
    bool live = false;   // the session's socket is open: a green dot
    bool ended = false;  // the session is over and its tab stays to say why: a grey dot
    bool closable = false;
};

// One drawn tab, kept by the root view for hit testing until the next draw.
struct TabRect {
    uint64_t id = 0;  // kPlusTab for "+", kOverflowTab for the overflow button
    Rect tab;
    Rect close;  // empty when the tab has no close box
    bool closable = false;
};

inline constexpr uint64_t kPlusTab = ~uint64_t{0};
// Stands for "no tab under the pointer".
inline constexpr uint64_t kNoTab = ~uint64_t{1};
// The button that lists the tabs the strip has no room for.
inline constexpr uint64_t kOverflowTab = ~uint64_t{2};

// What the strip places: as many tabs as fit, in order, then, when some do not, an
// overflow button and the tabs it holds, then "+", all left of the strip's limit. Pure,
// so the root view can hit-test it.
struct TabStripPlan {
    std::vector<TabRect> rects;
    std::vector<TabInfo> overflow;
    double brandEnd = 0;
    bool tagline = false;
    // False when the brand's words gave way to the tabs: its mark alone is drawn.
    bool brandWords = true;
};

// Where the brand's mark ends: its words start there, and the tabs once the words gave
// way to them.
double BrandMarkEnd();

// Where the strip's tabs and buttons end in a window `width` wide: a gap left of
// "Session ▾" while it shows (`sessionMenu`), else left of the theme button.
double TabStripLimit(double width, bool sessionMenu);

// The tab-strip's limits are measured with `p`'s device. The active tab (0: a page is in
// front) always shows; with a page in front, the tab last in front (`recentTabId`) does.
TabStripPlan PlanTabStrip(const QPainter& p, double width, const std::vector<TabInfo>& tabs,
                          uint64_t activeTabId, uint64_t recentTabId, bool sessionMenu);

// Draws the 46-high strip: the brand (its tagline and words while they keep no tab out),
// the tabs, the overflow button and "+". Returns the drawn rectangles.
std::vector<TabRect> DrawTabStrip(QPainter& p, double width, const std::vector<TabInfo>& tabs,
                                  uint64_t activeTabId, uint64_t recentTabId, bool sessionMenu,
                                  uint64_t hotTabId, std::vector<TabInfo>* overflow = nullptr);

void DrawThemeButton(QPainter& p, const Rect& r, bool hover);

}  // namespace velmor::ui
