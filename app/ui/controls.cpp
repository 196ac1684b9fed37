/*
 * Paints the hand-drawn controls. Each function picks its fill, stroke and ink for the current
 * state, from a Look chooser or inline, then frames a rounded rect and draws the label or symbol
 * inside it. Colours are read from P() on every call, together with the shared greens, so a theme
 * switch shows on the next paint. Nothing is kept between calls.
 */
#include "app/ui/controls.h"

#include <string_view>

#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/symbols.h"
#include "app/ui/text_drawing.h"
#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

// The three colours of one control state, each in the palette's 0x00BBGGRR encoding.
struct Look {
    uint32_t fill;
    uint32_t stroke;
    uint32_t ink;  // label or symbol
};

// Radii and symbol sizes in points; a symbol grows half a point on hover.
constexpr double kControlRadius = 7;
constexpr double kIconRadius = 4.5;
constexpr double kIconSize = 10.5;
constexpr double kIconSizeHover = 11;

Look PushButtonLook(bool hover, bool primary, bool disabled) {
    const Palette& c = P();
    // Disabled is checked first, so a disabled primary button looks like any other disabled
    // button; hover only chooses between the two looks of each kind.
    if (disabled) {
        return {c[2], kDarkGreen, c[5]};
    }
    if (primary) {
        return hover ? Look{kDarkGreen, kDarkGreen, c[10]}
                     : Look{kAccentGreen, kAccentGreen, c[10]};
    }
    return hover ? Look{c[8], c[5], c[3]} : Look{c[1], kDarkGreen, c[4]};
}

Look ToggleLook(bool on, bool hover, bool disabled) {
    const Palette& c = P();
    if (disabled) {
        return {c[2], kDarkGreen, c[5]};
    }
    // An on toggle ignores hover and keeps the accent look.
    if (on) {
        return {kAccentGreen, kAccentGreen, c[10]};
    }
    return hover ? Look{c[8], c[5], c[3]} : Look{c[2], kDarkGreen, c[3]};
}

Look SubTabLook(bool selected, bool hover) {
    const Palette& c = P();
    // Selected ignores hover as well.
    if (selected) {
        return {c[8], c[12], c[3]};
    }
    return hover ? Look{c[8], c[7], c[3]} : Look{c[1], c[6], c[4]};
}

void DrawIconButton(QPainter& p, const Rect& r, const Look& look, std::string_view symbol,
                    bool hover) {
    FrameRoundRectAA(p, r, kIconRadius, look.fill, look.stroke);
    DrawSymbol(p, symbol, r, look.ink, hover ? kIconSizeHover : kIconSize);
}

}  // namespace

void DrawPushButton(QPainter& p, const Rect& r, const QString& label, bool hover, bool primary,
                    bool disabled) {
    const Look look = PushButtonLook(hover, primary, disabled);
    FrameRoundRectAA(p, r, kControlRadius, look.fill, look.stroke);
    DrawLine(p, r, label, FontRole::kBody, look.ink, kTextCentre);
}

void DrawToggleButton(QPainter& p, const Rect& r, const QString& label, bool on, bool hover,
                      bool disabled) {
    const Look look = ToggleLook(on, hover, disabled);
    FrameRoundRectAA(p, r, kControlRadius, look.fill, look.stroke);
    // The dot's centre sits 16 points in and is centred vertically: for a rect from top 10 to
    // bottom 40, y is 25. It glows only while on and enabled.
    DrawGlowDot(p, r.left + 16, (r.top + r.bottom) / 2, 4, look.ink, on && !disabled);
    // The label box runs from 28 points in to 12 points short of the right edge, with no centring
    // flag.
    DrawLine(p, Rect{r.left + 28, r.top, r.right - 12, r.bottom}, label, FontRole::kBody, look.ink,
             0);
}

void DrawDropdownButton(QPainter& p, const Rect& r, const QString& label, bool hover) {
    const Palette& c = P();
    FrameRoundRectAA(p, r, kControlRadius, hover ? c[8] : c[2], hover ? c[5] : kDarkGreen);
    // The label stops 34 points short of the right edge, which leaves room for the arrow box from
    // right - 28 to right - 6.
    DrawLine(p, Rect{r.left + 12, r.top, r.right - 34, r.bottom}, label, FontRole::kBody, c[3], 0);
    DrawLine(p, Rect{r.right - 28, r.top, r.right - 6, r.bottom}, QStringLiteral("▾"),
             FontRole::kBody, c[4], kTextCentre);
}

void DrawSubTab(QPainter& p, const Rect& r, const QString& label, bool selected, bool hover) {
    const Look look = SubTabLook(selected, hover);
    FrameRoundRectAA(p, r, 8, look.fill, look.stroke);
    DrawLine(p, r, label, FontRole::kBody, look.ink, kTextCentre);
}

void DrawInputFrame(QPainter& p, const Rect& r, bool focused) {
    FrameRoundRectAA(p, r, kControlRadius, P()[2], focused ? kAccentGreen : kDarkGreen);
}

void DrawSessionMenuButton(QPainter& p, const Rect& r, bool hover) {
    const Palette& c = P();
    // A radius of half the height makes both ends fully round. FrameRoundRectAA clamps the radius
    // to half the shorter side in any case.
    FrameRoundRectAA(p, r, r.Height() / 2, hover ? c[1] : c[0], hover ? kDarkGreen : c[6]);
    DrawLine(p, r, QStringLiteral("Session ▾"), FontRole::kSmall, hover ? c[3] : c[4], kTextCentre);
}

void DrawClearIconButton(QPainter& p, const Rect& r, bool hover) {
    const bool dark = IsDark();
    // These hover colours are fixed per theme rather than taken from the palette.
    const Look look = hover ? Look{dark ? 0x161238u : 0xEBEBFFu, 0x4B4BEB, 0x4B4BEB}
                            : Look{P()[1], kDarkGreen, dark ? 0x5055D7u : 0x373CC3u};
    DrawIconButton(p, r, look, "xmark", hover);
}

void DrawCopyIconButton(QPainter& p, const Rect& r, bool hover, bool copied) {
    // While copied, the check is drawn at its hover size in accent colours, whatever the pointer
    // does.
    if (copied) {
        DrawIconButton(p, r, {kAccentTint, kAccentGreen, kAccentGreen}, "checkmark", true);
        return;
    }
    const Look look =
        hover ? Look{kAccentTint, kDarkGreen, kAccentGreen} : Look{P()[2], kDarkGreen, P()[4]};
    DrawIconButton(p, r, look, "doc.on.doc", hover);
}

void DrawRefreshIconButton(QPainter& p, const Rect& r, bool hover) {
    const Look look =
        hover ? Look{kAccentTint, kDarkGreen, kAccentGreen} : Look{P()[2], kDarkGreen, P()[4]};
    DrawIconButton(p, r, look, "arrow.clockwise", hover);
}

}  // namespace velmor::ui
