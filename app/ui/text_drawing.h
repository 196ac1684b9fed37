#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "app/ui/fonts.h"
#include "app/ui/geometry.h"

class QPainter;
class QPaintDevice;

namespace velmor::ui {

// Placement flags of DrawTrackedText, combined with |.
inline constexpr uint32_t kTextCentre = 0x1;  // wins over kTextRight
inline constexpr uint32_t kTextRight = 0x2;
inline constexpr uint32_t kTextMiddle = 0x4;  // one line, vertically centred
inline constexpr uint32_t kTextBottom = 0x8;  // one line at the bottom; wins over kTextMiddle
inline constexpr uint32_t kTextWrap = 0x10;   // word-wrapped from the top, lines that fit

// Draws `text` in `r` with the role's font and `colour`, letters `tracking` points apart
// beyond their normal spacing. Without kTextWrap the text is one line, cut at the tail
// with an ellipsis when too wide, and the line's box (its font's ascent, descent and
// leading, rounded up) sits at the top, middle or bottom of `r`; that box is then
// rounded to whole points. Nothing for a null text or an empty rect.
void DrawTrackedText(QPainter& p, const Rect& r, const QString& text, FontRole role,
                     uint32_t colour, double tracking, uint32_t flags);

// Told of each text DrawTrackedText draws: the text, the rect it was given and whether it
// shows whole there (one line not cut short, or every wrapped line inside the rect). For checks
// that every text of a page has its room; nobody is told by default. Interface thread only.
using TextFitWitness = std::function<void(const QString& text, const Rect& r, bool whole)>;
void SetTextFitWitness(TextFitWitness witness);

// DrawTrackedText without tracking and with kTextMiddle added.
void DrawLine(QPainter& p, const Rect& r, const QString& text, FontRole role, uint32_t colour,
              uint32_t flags);

// The height of one line of the role's font as DrawTrackedText places it.
double LineHeight(const QPainter& p, FontRole role);

// The height `text` takes word-wrapped `width` wide in the role's font, as
// DrawTrackedText with kTextWrap lays it out on `device` (null: the screen).
double WrappedTextHeight(const QPaintDevice* device, const QString& text, FontRole role,
                         double width);

// The width `text` takes in the role's font.
double TextWidth(const QPainter& p, const QString& text, FontRole role);

}  // namespace velmor::ui
