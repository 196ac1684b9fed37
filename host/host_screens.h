#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// Makes every viewer see `screen` (0 the primary, kAllScreens for all together) from
// the next captured picture on; the pointer follows at once.
void ShowHostScreen(int32_t screen);

// The HostScreens notice value when the monitors or the shown screen changed since
// `seenSerial` (which it then advances); nothing when they did not or cannot be read.
// Starting from a serial nothing has, the first call always answers.
std::optional<uint32_t> HostScreensIfChanged(uint64_t& seenSerial);

// A serial no layout has: HostScreensIfChanged answers the first time it is given it.
inline constexpr uint64_t kNoScreensSeen = ~uint64_t{0};

}  // namespace velmor
