#pragma once

#include <array>
#include <cstdint>

#include <QColor>

namespace velmor::ui {

// Interface colours are opaque sRGB values 0x00BBGGRR: red in bits 0-7, green in 8-15,
// blue in 16-23. The top byte is never read as alpha.
using Palette = std::array<uint32_t, 21>;

// The active palette: dark while IsDark(), else light. Entries: 0 window background,
// 1 raised surface, 2 field background, 3 primary text, 4 secondary text and symbols,
// 5 disabled text and hover stroke, 6 borders, 7 hover stroke of sub-tabs, 8 selected
// or hovered fill, 9 accent, 10 text on the accent, 11 accent-tinted fill, 12 selected
// sub-tab stroke, 13-20 dashboard colours (13 green, 14 and 17 amber, 15 muted dots,
// 16 red, 20 cream). Green text is 13, not the accent, which is too pale on the light
// palette's backgrounds.
const Palette& P();

// Colours the controls use in both themes.
inline constexpr uint32_t kAccentGreen = 0x6AD39E;
inline constexpr uint32_t kDarkGreen = 0x396F4D;
inline constexpr uint32_t kAccentTint = 0x2A3A1B;
// Text on black (camera and presentation areas), whatever the theme.
inline constexpr uint32_t kTextOnBlack = 0xB4A496;

QColor Col(uint32_t colour);

}  // namespace velmor::ui
