/*
 * Formats dashboard text: a device ID of exactly nine ASCII digits is split into three groups, and
 * a session length in seconds becomes a short unit form.
 */
#include "app/ui/text_format.h"

#include <algorithm>

#include "base/formatting.h"

namespace velmor::ui {

std::string GroupId(const std::string& id) {
    const bool nineDigits = id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
    if (!nineDigits) {
        return id;
    }
    return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3);
}

std::string FormatDuration(uint32_t seconds) {
    if (seconds == 0) {
        return {};
    }
    if (seconds < 60) {
        return fmt::format("{} s", seconds);
    }
    if (seconds < 3600) {
        return fmt::format("{} min", seconds / 60);
    }
    // For 3725 seconds, 3725 / 3600 gives 1 hour, and 3725 % 3600 = 125, whose / 60 gives 2, so
    // the result is "1 h 02".
    return fmt::format("{} h {:02}", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace velmor::ui
