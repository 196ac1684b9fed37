#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// Makes every viewer see `screen` (0 the primary, kAllScreens for all together) from
// the next captured picture on; the pointer follows at once.
void ShowHostScreen(int32_t screen);

// What a viewer is told of the host's screens: the HostScreens and HostScreenSize
// notice values.
struct HostScreensNotices {
    uint32_t screens = 0;
    uint32_t shownSize = 0;
};

// The notices' values when the monitors or the shown screen changed since `seenSerial`
// (which it then advances); nothing when they did not or cannot be read. Starting from
// a serial nothing has, the first call always answers.
std::optional<HostScreensNotices> HostScreensIfChanged(uint64_t& seenSerial);

// A serial no layout has: HostScreensIfChanged answers the first time it is given it.
inline constexpr uint64_t kNoScreensSeen = ~uint64_t{0};

}  // namespace velmor
