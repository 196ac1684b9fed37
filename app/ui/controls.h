#pragma once

#include <QString>

#include "app/ui/geometry.h"

class QPainter;

namespace velmor::ui {

// The hand-drawn controls. Each draws the whole control into its rect in the active
// theme; labels are in the Body role unless said otherwise. Where states compete,
// disabled wins, then primary or on, then hover (selected wins over hover on a sub-tab,
// copied over hover on the copy button).

void DrawPushButton(QPainter& p, const Rect& r, const QString& label, bool hover, bool primary,
                    bool disabled);
// A status dot 16 points in from the left (glowing while on and enabled) and the label
// 28 points in.
void DrawToggleButton(QPainter& p, const Rect& r, const QString& label, bool on, bool hover,
                      bool disabled);
// The label 12 points in and a "▾" in the 22 points ending 6 points from the right.
void DrawDropdownButton(QPainter& p, const Rect& r, const QString& label, bool hover);
void DrawSubTab(QPainter& p, const Rect& r, const QString& label, bool selected, bool hover);
// The frame behind a text field, with an accent border while it has the focus.
void DrawInputFrame(QPainter& p, const Rect& r, bool focused);
// A pill reading "Session ▾" in the Small role.
void DrawSessionMenuButton(QPainter& p, const Rect& r, bool hover);
// Small square buttons with one symbol: clear ("xmark"), copy ("doc.on.doc", a
// "checkmark" while `copied`) and refresh ("arrow.clockwise").
void DrawClearIconButton(QPainter& p, const Rect& r, bool hover);
void DrawCopyIconButton(QPainter& p, const Rect& r, bool hover, bool copied);
void DrawRefreshIconButton(QPainter& p, const Rect& r, bool hover);

}  // namespace velmor::ui
