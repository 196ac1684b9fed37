/*
 * Picks the activity line of a 1:1 view from the host's screen size notice and the size of the
 * latest picture.
 */
#include "app/session/one_to_one_line.h"

#include "platform/display_geometry.h"

namespace velmor::app {

std::optional<std::string> OneToOneLine(HostScreenSize screen, uint32_t pictureWidth,
                                        uint32_t pictureHeight) {
    // A 0 side means the host has not said yet.
    if (screen.width == 0 || screen.height == 0)
        return kOneToOneLine;
    const platform::PixelSize sent = platform::DisplayPixelSize(
        static_cast<int32_t>(screen.width), static_cast<int32_t>(screen.height));
    if (static_cast<uint32_t>(sent.width) != pictureWidth ||
        static_cast<uint32_t>(sent.height) != pictureHeight)
        return std::nullopt;
    if (pictureWidth == screen.width)
        return kOneToOneLine;
    // Rounded to the nearest percent: a 1280-wide picture of a 1920-wide screen gives (128000 +
    // 960) / 1920 = 67.
    const uint32_t percent = (pictureWidth * 100 + screen.width / 2) / screen.width;
    return "[*] View: 1:1 pixel for pixel of the picture the host sends, scaled to " +
           std::to_string(percent) + " % of its " + std::to_string(screen.width) + "x" +
           std::to_string(screen.height) + " screen.";
}

}  // namespace velmor::app
