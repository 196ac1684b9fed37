#include "app/ui/palette.h"

#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

// A deep navy with cream text, and an off-white with navy text; both share the green
// accent and the darker green. Every colour drawn as text (3, 4, 5, 13, 14, 16, 17) stands
// out from the backgrounds (0, 1, 2, 8) by at least 4.5:1: on the off-white, the green,
// the amber, the red and the grey of disabled text are deeper shades.
constexpr Palette kDark = {0x201208, 0x2C1C0E, 0x201208, 0xE1F8FF, 0xDED7D0, 0xB4A496, 0x412D19,
                           0x396F4D, 0x3A2514, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x6AD39E,
                           0x30C4F4, 0x74695F, 0x7078F0, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF};
constexpr Palette kLight = {0xF4F8F6, 0xFFFFFF, 0xECF2EE, 0x201208, 0x564539, 0x766B5F, 0xDFE6E1,
                            0x396F4D, 0xE2EEE4, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x3F6B2E,
                            0x005A8A, 0xAFA8A0, 0x1E26B3, 0x005A8A, 0x396F4D, 0x2A3A1B, 0xE1F8FF};

}  // namespace

const Palette& P() {
    return IsDark() ? kDark : kLight;
}

QColor Col(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace velmor::ui
