#pragma once

#include <cstdint>

#include "app/ui/geometry.h"

class QImage;
class QPainter;

namespace velmor::ui {

// The toolkit's shapes. Colours are 0x00BBGGRR (see palette.h), always opaque. Each
// call leaves the painter's state as it found it, and draws nothing for an empty rect.

void FillSolid(QPainter& p, const Rect& r, uint32_t colour);

// Anti-aliased; the radius is kept within half the width and half the height.
void FillRoundRectAA(QPainter& p, const Rect& r, double radius, uint32_t colour);

// Fills and strokes (1 point wide) the rounded rect inset by half a point, so that the
// line falls on whole pixels. Nothing when the inset rect has no area.
void FrameRoundRectAA(QPainter& p, const Rect& r, double radius, uint32_t fill, uint32_t stroke);

// A disc of `radius`; with `glow`, first a halo 3 points wider at 30 % opacity.
void DrawGlowDot(QPainter& p, double centreX, double centreY, double radius, uint32_t colour,
                 bool glow);

// The rect (x0, y, x1, y + 1).
void FillHairline(QPainter& p, double x0, double x1, double y, uint32_t colour);

// The decorative watermark in `r`'s bottom-right corner, clipped to `r`: 0.36 of its
// width, kept within 190..330 points, at `opacity` (0.45 of it in the light theme).
// Nothing while no watermark image is installed.
void DrawCitrusWatermark(QPainter& p, const Rect& r, double opacity);
// The same with a given image; nothing for a null one.
void DrawWatermark(QPainter& p, const Rect& r, const QImage& image, double opacity);

}  // namespace velmor::ui
