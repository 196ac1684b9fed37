#include "app/ui/palette.h"

#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

// A deep navy with cream text, and an off-white with navy text; both share the green
// accent, the darker green and the amber.
constexpr Palette kDark = {0x201208, 0x2C1C0E, 0x201208, 0xE1F8FF, 0xDED7D0, 0xB4A496, 0x412D19,
                           0x396F4D, 0x3A2514, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x6AD39E,
                           0x30C4F4, 0x74695F, 0x4B55DC, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF};
constexpr Palette kLight = {0xF4F8F6, 0xFFFFFF, 0xECF2EE, 0x201208, 0x564539, 0xA0968C, 0xDFE6E1,
                            0x396F4D, 0xE2EEE4, 0x6AD39E, 0x201208, 0x2A3A1B, 0x396F4D, 0x6AD39E,
                            0x30C4F4, 0xAFA8A0, 0x3C46D2, 0x30C4F4, 0x396F4D, 0x2A3A1B, 0xE1F8FF};

}  // namespace

const Palette& P() {
    return IsDark() ? kDark : kLight;
}

QColor Col(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace velmor::ui
