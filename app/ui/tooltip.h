#pragma once

#include <QString>

#include "app/ui/geometry.h"

class QPainter;

namespace velmor::ui {

// Where the tooltip for `anchor` goes: as wide as the text in the Small role plus 14,
// 22 high, centred over the anchor 4 points above it, or 4 points below it when its top
// would come out above y 30.
Rect TooltipBubbleRect(const QPainter& p, const Rect& anchor, const QString& text);

// Draws that bubble with the text centred in it. Nothing for a null or empty text.
void DrawTooltipBubble(QPainter& p, const Rect& anchor, const QString& text);

}  // namespace velmor::ui
