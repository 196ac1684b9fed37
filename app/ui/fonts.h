#pragma once

#include <QFont>

namespace velmor::ui {

// The ten text styles of the interface. Sizes are in points, which here are
// device-independent pixels: a 13-point role has a 13-pixel em at 1:1. Qt 6.4 draws
// whole pixel sizes only, so 17.5 and 11.5 come out as 18 and 12.
enum class FontRole : int {
    kTitle = 0,       // 17.5, bold
    kBodyLarge = 1,   // 14
    kBody = 2,        // 13; also any value not listed here
    kBodyMedium = 3,  // 13, medium (drawn regular while Poppins is embedded)
    kSmall = 4,       // 11.5
    kCaption = 5,     // 11
    kHeadline = 6,    // 20, bold
    kMono = 7,        // 12, the desktop's fixed-pitch font
    kTab = 8,         // 12
    kTabActive = 9,   // 12, medium
};

QFont Fnt(FontRole role);

// Poppins at `size` points: Bold for a weight of Bold or more, Regular otherwise, as
// only those two faces are embedded. When they are not embedded (the build could not
// fetch them) and the desktop has no Poppins either, DejaVu Sans at that size and
// weight, logged once per application. Glyphs Poppins lacks (✎ ✕ ▾ ●) come from the desktop's
// fallback fonts (DejaVu Sans) through fontconfig. Needs the QApplication.
QFont PoppinsFont(double size, QFont::Weight weight);

// Qt measures fonts in 1/72 inch at a logical 96 dots per inch.
inline double QtPointSize(double pixels) {
    return pixels * 72.0 / 96.0;
}

}  // namespace velmor::ui
