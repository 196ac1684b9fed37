#pragma once

#include <cstdint>
#include <string_view>

#include <QString>

#include "app/ui/geometry.h"

class QPainter;

namespace velmor::ui {

// Draws the named symbol in `colour`, centred in `r` at its natural size for
// `pointSize`. The names are the interface's own ("xmark", "doc.on.doc", "checkmark",
// "arrow.clockwise", "rectangle.grid.2x2", "clock.arrow.circlepath", "bolt.fill",
// "slider.horizontal.3", "person.2", "display", "hand.raised.fill",
// "hand.point.up.left.fill", "folder.fill", "mic.fill", "video.fill"); each is an
// embedded SVG icon, or a drawn stand-in when the icons are not embedded. Nothing for
// an empty or unknown name or an empty rect.
void DrawSymbol(QPainter& p, std::string_view name, const Rect& r, uint32_t colour,
                double pointSize);

// The embedded icon a symbol name stands for (":/velmor/icons/<file>.svg"); an empty
// string for an unknown name.
QString SymbolIconPath(std::string_view name);

}  // namespace velmor::ui
