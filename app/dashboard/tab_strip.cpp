/*
 * Plans and paints the dashboard's top strip: the brand, the session tabs, an overflow button and
 * "+". PlanTabStrip measures every tab with the painter's fonts and picks the kept tab. It then
 * runs PlaceTabs once per brand choice and keeps the richest brand that hides no more tabs, and
 * narrows the kept tab no further, than the bare mark does. DrawTabStrip paints the background,
 * then the brand and each planned rectangle. It returns the rectangles for hit testing and can
 * hand back the tabs left in the overflow.
 */
#include "app/dashboard/tab_strip.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QPainter>

#include "app/dashboard/dashboard_layout.h"
#include "app/ui/images.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"

namespace velmor::ui {

double BrandMarkEnd() {
    // With the mark image loaded, the words start at a fixed 111, right of the 28-wide mark drawn
    // from TrafficLightInset(); with no image they start where the mark would have been.
    return LoadBrandMark().isNull() ? TrafficLightInset() : 111;
}

namespace {

// Tabs span 5.5 to 40.5 inside the 46-high strip.
constexpr double kTabTop = 5.5;
constexpr double kTabBottom = 40.5;
// Width of the "»" and "+" buttons; each also takes a kTabGap after it.
constexpr double kSmallTabWidth = 35;
constexpr double kTabGap = 3;
// Between the strip's last button and the button right of it.
constexpr double kRightGap = 12;
// The tagline is drawn in two pieces, each in its own colour.
const QString kTaglineStart = QStringLiteral("Support shouldn't leave ");
const QString kTaglineEnd = QStringLiteral("a sour taste.");

QString TitleOf(const TabInfo& tab) {
    const QString title =
        QString::fromUtf8(tab.title.data(), static_cast<qsizetype>(tab.title.size()));
    // A non-empty title that converts to an empty string shows as "?", so a tab is never blank.
    return title.isEmpty() && !tab.title.empty() ? QStringLiteral("?") : title;
}

double TabWidth(const QPainter& p, const TabInfo& tab, bool active) {
    const double text = TextWidth(p, TitleOf(tab), active ? FontRole::kTabActive : FontRole::kTab);
    // 14 padding, 15 for the dot, the text, 22 for the close box, then 14 padding, clamped to
    // 76..230; for example, live and closable with 60 of text gives 125, and 10 of text alone
    // gives 38, raised to 76. DrawTab uses the same paddings.
    return std::clamp(14 + (tab.live || tab.ended ? 15 : 0) + text + (tab.closable ? 22 : 0) + 14,
                      76.0, 230.0);
}

// How much of the brand the strip shows, and where the tabs may start after it.
struct BrandChoice {
    // Where the tabs may start once this brand is drawn.
    double end = 0;
    bool words = true;
    bool tagline = false;
};

// The brands the strip may show, richest first: the words and the tagline (while the
// strip is wide enough for it left of `limit`), the words alone, the mark alone.
std::vector<BrandChoice> BrandChoices(const QPainter& p, double limit) {
    // Same steps as DrawBrand: the mark's end, "Velmor", a 4 gap, then "Remote".
    const double wordsEnd = BrandMarkEnd() +
                            TextWidth(p, QStringLiteral("Velmor"), FontRole::kTitle) + 4 +
                            TextWidth(p, QStringLiteral("Remote"), FontRole::kTitle);
    const double taglineWidth =
        TextWidth(p, kTaglineStart, FontRole::kSmall) + TextWidth(p, kTaglineEnd, FontRole::kSmall);
    std::vector<BrandChoice> choices;
    // Offered only while the limit clears the words, the tagline and 16 on each side. Its tabs
    // then start 14 + 14 + tagline + 22 past the words: with words ending at 250 and a 200-wide
    // tagline, it is offered past 482, and the tabs start at 500.
    if (limit > wordsEnd + 16 + taglineWidth + 16) {
        choices.push_back({wordsEnd + 14 + 14 + taglineWidth + 22, true, true});
    }
    choices.push_back({wordsEnd + 20, true, false});
    // Always last, so PlanTabStrip takes choices.back() as the barest brand.
    choices.push_back({BrandMarkEnd(), false, false});
    return choices;
}

void DrawBrand(QPainter& p, const TabStripPlan& plan) {
    const Palette& c = P();
    const QImage& mark = LoadBrandMark();
    // The mark is drawn whenever it loads, whichever brand the plan chose.
    if (!mark.isNull()) {
        p.drawImage(QRectF(TrafficLightInset(), 9, 28, 28), mark);
    }
    if (!plan.brandWords) {
        return;
    }
    double x = BrandMarkEnd();
    const double velmor = TextWidth(p, QStringLiteral("Velmor"), FontRole::kTitle);
    DrawLine(p, Rect{x, 0, x + velmor + 1, 46}, QStringLiteral("Velmor"), FontRole::kTitle, c[3],
             0);
    x += velmor + 4;
    const double remote = TextWidth(p, QStringLiteral("Remote"), FontRole::kTitle);
    DrawLine(p, Rect{x, 0, x + remote + 1, 46}, QStringLiteral("Remote"), FontRole::kTitle, c[13],
             0);
    x += remote;
    if (!plan.tagline) {
        return;
    }
    // A 1-wide divider 14 right of the words; the tagline starts another 14 past it.
    FillSolid(p, Rect{x + 14, 13.8, x + 15, 32.2}, P()[7]);
    x += 14 + 14;
    const double start = TextWidth(p, kTaglineStart, FontRole::kSmall);
    DrawLine(p, Rect{x, 0, x + start + 1, 46}, kTaglineStart, FontRole::kSmall, c[4], 0);
    const double end = TextWidth(p, kTaglineEnd, FontRole::kSmall);
    // The second piece starts where the first ends, so the two read as one line.
    DrawLine(p, Rect{x + start, 0, x + start + end + 1, 46}, kTaglineEnd, FontRole::kSmall, c[13],
             0);
}

void DrawTab(QPainter& p, const TabInfo& info, const TabRect& rect, bool active, bool hot) {
    const Palette& c = P();
    const Rect& r = rect.tab;
    // The active tab is framed and a hovered tab filled; any other tab has no background of its
    // own.
    if (active) {
        FrameRoundRectAA(p, r, 6, c[1], c[7]);
    } else if (hot) {
        FillRoundRectAA(p, r, 6, c[8]);
    }
    double textLeft = r.left + 14;
    if (info.live || info.ended) {
        // Live wins over ended: green and glowing when live, grey otherwise.
        DrawGlowDot(p, r.left + 17, 23, 3, info.live ? kAccentGreen : c[15], info.live);
        textLeft = r.left + 29;
    }
    // The text box mirrors TabWidth's paddings, so an unclamped title has the room it was measured
    // for.
    const double textRight = r.right - 14 - (info.closable ? 22 : 0);
    DrawLine(p, Rect{textLeft, r.top, textRight, r.bottom}, TitleOf(info),
             active ? FontRole::kTabActive : FontRole::kTab, active ? c[3] : c[5], 0);
    if (!rect.close.Empty()) {
        DrawLine(p, rect.close, QStringLiteral("✕"), FontRole::kSmall, c[5], kTextCentre);
    }
}

void DrawSmallTab(QPainter& p, const Rect& r, const QString& label, bool hot) {
    const Palette& c = P();
    if (hot) {
        FillRoundRectAA(p, r, 6, c[8]);
    }
    DrawLine(p, r, label, FontRole::kBodyLarge, hot ? c[3] : c[5], kTextCentre);
}

TabRect PlaceTab(const TabInfo& tab, double x, double width) {
    // The close box is 16 square, 14 from the tab's right edge.
    TabRect rect{tab.id, Rect{x, kTabTop, x + width, kTabBottom}, Rect{}, tab.closable};
    if (tab.closable) {
        rect.close = Rect{x + width - 30, 15, x + width - 14, 31};
    }
    return rect;
}

// Places the tabs from `brandEnd` on, left of `limit` with "+" (and "»" when some tabs
// do not fit) always inside it. Tabs never vanish: those that do not fit wait behind the
// overflow button, in order. The kept tab (at `keptIndex`, or none past the end) is never
// among them: it has the picture and the keyboard, or was the last to have them while a
// page is in front, so the strip gives up others before it, and cuts its title short
// when it alone is wider than the room. Of the others, the narrowest go in first, so as
// many show as fit; the strip keeps their order.
TabStripPlan PlaceTabs(const std::vector<TabInfo>& tabs, std::vector<double> widths,
                       size_t keptIndex, double brandEnd, double limit) {
    TabStripPlan plan;
    plan.brandEnd = brandEnd;
    // Room one small button takes, its trailing gap included.
    const double smallTab = kSmallTabWidth + kTabGap;
    const bool hasKept = keptIndex < tabs.size();
    // Shrinks the kept tab to the room between brandEnd and `right`, never below 0; with no kept
    // tab it does nothing.
    const auto fitKept = [&](double right) {
        if (hasKept) {
            widths[keptIndex] = std::max(std::min(widths[keptIndex], right - brandEnd), 0.0);
        }
    };
    // First pass: reserve room for "+" only.
    fitKept(limit - smallTab);
    double total = 0;
    for (const double tabWidth : widths) {
        total += tabWidth + kTabGap;
    }
    // `total` includes a gap after the last tab, hence the added kTabGap. With brandEnd 100 and
    // limit 600, everything fits while total is at most 600 − 38 + 3 − 100 = 465.
    const bool overflowing = brandEnd + total > limit - smallTab + kTabGap;
    std::vector<bool> shown(tabs.size(), !overflowing);
    if (overflowing) {
        // Now both "»" and "+" need room, so the kept tab may shrink again.
        const double tabLimit = limit - 2 * smallTab;
        fitKept(tabLimit);
        std::vector<size_t> order(tabs.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // The kept tab sorts first, then the rest by width; the stable sort keeps strip order
        // among equal widths.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return (a == keptIndex) != (b == keptIndex) ? a == keptIndex : widths[a] < widths[b];
        });
        double room = tabLimit - brandEnd;
        for (const size_t i : order) {
            // Later entries are at least as wide, so once one fails, the rest would fail too.
            if (widths[i] > room) {
                break;
            }
            shown[i] = true;
            room -= widths[i] + kTabGap;
        }
    }
    // Shown tabs are laid out in their original order; hidden ones go to the overflow in order.
    double x = brandEnd;
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (shown[i]) {
            plan.rects.push_back(PlaceTab(tabs[i], x, widths[i]));
            x += widths[i] + kTabGap;
        } else {
            plan.overflow.push_back(tabs[i]);
        }
    }
    // "»" appears only when something overflowed; "+" is always the last rectangle.
    if (!plan.overflow.empty()) {
        plan.rects.push_back(
            {kOverflowTab, Rect{x, kTabTop, x + kSmallTabWidth, kTabBottom}, {}, false});
        x += smallTab;
    }
    plan.rects.push_back({kPlusTab, Rect{x, kTabTop, x + kSmallTabWidth, kTabBottom}, {}, false});
    return plan;
}

// 0 when no rectangle has `id`, as when there is no kept tab.
double PlacedWidth(const TabStripPlan& plan, uint64_t id) {
    const auto rect = std::find_if(plan.rects.begin(), plan.rects.end(),
                                   [id](const TabRect& r) { return r.id == id; });
    return rect == plan.rects.end() ? 0 : rect->tab.Width();
}

}  // namespace

double TabStripLimit(double width, bool sessionMenu) {
    // The left edge of "Session ▾" or of the theme button, less kRightGap.
    return (sessionMenu ? SessionMenuRect(width) : ThemeButtonRect(width)).left - kRightGap;
}

TabStripPlan PlanTabStrip(const QPainter& p, double width, const std::vector<TabInfo>& tabs,
                          uint64_t activeTabId, uint64_t recentTabId, bool sessionMenu) {
    const double limit = TabStripLimit(width, sessionMenu);
    std::vector<double> widths;
    for (const TabInfo& tab : tabs) {
        // The active tab is measured in its own font, which can change its width.
        widths.push_back(TabWidth(p, tab, tab.id == activeTabId));
    }
    const uint64_t keptTabId = activeTabId != 0 ? activeTabId : recentTabId;
    // tabs.size() when the kept id is not found, which PlaceTabs treats as no kept tab.
    const auto keptIndex =
        static_cast<size_t>(std::find_if(tabs.begin(), tabs.end(),
                                         [&](const TabInfo& tab) { return tab.id == keptTabId; }) -
                            tabs.begin());
    const auto place = [&](const BrandChoice& brand) {
        TabStripPlan plan = PlaceTabs(tabs, widths, keptIndex, brand.end, limit);
        plan.tagline = brand.tagline;
        plan.brandWords = brand.words;
        return plan;
    };
    // The brand gives way, the tagline first, then the words, before it costs a tab or
    // cuts the kept tab's title short; its mark stays.
    const auto room = [&](const TabStripPlan& plan) {
        // Compares how many tabs a brand hides and how wide it leaves the kept tab.
        return std::pair(plan.overflow.size(), PlacedWidth(plan, keptTabId));
    };
    const std::vector<BrandChoice> choices = BrandChoices(p, limit);
    // The mark alone gives the tabs the most room, so its result is the yardstick.
    const TabStripPlan barest = place(choices.back());
    // Richest first. If the tagline pushes one tab into the overflow, its pair (1, w) differs from
    // the barest's (0, w), and the words alone are tried next.
    for (size_t richer = 0; richer + 1 < choices.size(); ++richer) {
        TabStripPlan plan = place(choices[richer]);
        if (room(plan) == room(barest)) {
            return plan;
        }
    }
    // Every richer brand cost the tabs something.
    return barest;
}

std::vector<TabRect> DrawTabStrip(QPainter& p, double width, const std::vector<TabInfo>& tabs,
                                  uint64_t activeTabId, uint64_t recentTabId, bool sessionMenu,
                                  uint64_t hotTabId, std::vector<TabInfo>* overflow) {
    DrawTabStripBackground(p, width);
    TabStripPlan plan = PlanTabStrip(p, width, tabs, activeTabId, recentTabId, sessionMenu);
    // The brand is drawn from the plan's flags, so it matches the room the tabs were placed in.
    DrawBrand(p, plan);
    for (const TabRect& rect : plan.rects) {
        if (rect.id == kOverflowTab) {
            DrawSmallTab(p, rect.tab, QStringLiteral("»"), hotTabId == kOverflowTab);
        } else if (rect.id == kPlusTab) {
            DrawSmallTab(p, rect.tab, QStringLiteral("+"), hotTabId == kPlusTab);
        } else {
            const auto tab = std::find_if(tabs.begin(), tabs.end(),
                                          [&](const TabInfo& info) { return info.id == rect.id; });
            DrawTab(p, *tab, rect, rect.id == activeTabId, rect.id == hotTabId);
        }
    }
    // Only filled in when the caller asks for it.
    if (overflow != nullptr) {
        *overflow = std::move(plan.overflow);
    }
    return std::move(plan.rects);
}

void DrawThemeButton(QPainter& p, const Rect& r, bool hover) {
    const Palette& c = P();
    // A pill: the corner radius is half the height. The label names the current theme.
    FrameRoundRectAA(p, r, r.Height() / 2, hover ? c[1] : c[0], hover ? c[7] : c[6]);
    DrawLine(p, r, IsDark() ? QStringLiteral("Dark") : QStringLiteral("Light"), FontRole::kSmall,
             hover ? c[3] : c[4], kTextCentre);
}

}  // namespace velmor::ui
