/*
 * Picks which monitor the capture shows and logs what viewers will then see, and builds the
 * screen-count and shown-size notice values only when the display layout's serial has moved. Both
 * take the monitor actually shown from EffectiveMonitorChoice, which can differ from the one asked
 * for.
 */
#include "host/host_screens.h"

#include <algorithm>

#include "base/logger.h"
#include "platform/captured_display.h"
#include "platform/display_geometry.h"
#include "protocol/screen_choice.h"

namespace velmor {

void ShowHostScreen(int32_t screen) {
    // The choice is applied before the layout is read, so it stays in force even when reading the
    // monitors fails below.
    platform::ChooseCapturedMonitor(screen);
    const auto layout = platform::QueryDisplayLayout();
    const auto log = common::Logger::GetCoreLogger();
    if (!layout) {
        log->warn("[INPUT] Action: screen choice kept, but the monitors cannot be read: {}",
                  layout.error().message);
        return;
    }
    const platform::DisplayGeometry area = platform::CapturedArea(*layout, screen);
    const int32_t shown = platform::EffectiveMonitorChoice(*layout, screen);
    if (shown == kAllScreens) {
        log->info("[INPUT] Action: showing all {} screen(s) ({}x{} at {},{}).",
                  layout->monitors.size(), area.width, area.height, area.x, area.y);
    } else if (shown != screen) {
        log->warn("[INPUT] Action: this host has no screen {}; showing screen {} ({}x{} at {},{}).",
                  screen + 1, shown + 1, area.width, area.height, area.x, area.y);
    } else {
        log->info("[INPUT] Action: showing screen {} ({}x{} at {},{}).", shown + 1, area.width,
                  area.height, area.x, area.y);
    }
}

std::optional<HostScreensNotices> HostScreensIfChanged(uint64_t& seenSerial) {
    const uint64_t serial = platform::DisplayLayoutSerial();
    if (serial == seenSerial) {
        return std::nullopt;
    }
    // Noted before the query: a change that lands during it is answered next time.
    seenSerial = serial;
    const auto layout = platform::QueryDisplayLayout();
    if (!layout) {
        return std::nullopt;
    }
    // The count is never below 1, even when no monitors are listed; negative sizes are clamped to
    // 0 before the unsigned cast.
    const auto count = static_cast<uint32_t>(std::max<size_t>(layout->monitors.size(), 1));
    const int32_t choice = platform::CapturedMonitorChoice();
    const platform::DisplayGeometry shown = platform::CapturedArea(*layout, choice);
    return HostScreensNotices{
        EncodeHostScreens({count, platform::EffectiveMonitorChoice(*layout, choice)}),
        EncodeHostScreenSize({static_cast<uint32_t>(std::max(shown.width, 0)),
                              static_cast<uint32_t>(std::max(shown.height, 0))})};
}

}  // namespace velmor
