#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/screen_choice.h"

namespace velmor::app {

// The activity line of a 1:1 view of a `pictureWidth` x `pictureHeight` picture from a
// host whose shown screen is `screen` (its HostScreenSize notice; 0 x 0 while it has not
// said): pixel for pixel when the host sends the screen at its own size, or the scale it
// shrank a larger screen to, since 1:1 is then pixel for pixel of the picture and not of
// the screen. Nothing while the picture is not the one the host makes of that screen:
// after another screen was chosen the notice and the pictures of the new screen come
// apart, and until both have come neither says the scale.
std::optional<std::string> OneToOneLine(HostScreenSize screen, uint32_t pictureWidth,
                                        uint32_t pictureHeight);

// The line of a 1:1 view whose scale is not known.
inline constexpr const char* kOneToOneLine = "[*] View: 1:1 pixel for pixel.";

}  // namespace velmor::app
