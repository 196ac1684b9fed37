#pragma once

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QRawFont>
#include <QString>

#include "app/ui/fonts.h"

namespace velmor::ui::test {

// The printable ASCII characters whose advance in the mono role differs from the digit
// zero's: the log panes, which draw their lines in that role, line up in columns only
// when there are none. Whether Qt calls the face fixed pitch does not matter: a desktop
// whose "monospace" is Noto Sans Mono gets a face that fontconfig gives no spacing, so
// Qt reports it proportional, yet its advances are all equal.
inline QString MonoCharactersOutOfStep(const QPaintDevice* device) {
    const QFontMetricsF metrics(Fnt(FontRole::kMono), device);
    const qreal step = metrics.horizontalAdvance(QLatin1Char('0'));
    QString outOfStep;
    for (char c = ' '; c <= '~'; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(c)) != step) {
            outOfStep += QLatin1Char(c);
        }
    }
    return outOfStep;
}

// The mono role's em in pixels on a 1:1 picture.
inline double MonoPixelSize() {
    return QRawFont::fromFont(Fnt(FontRole::kMono)).pixelSize();
}

}  // namespace velmor::ui::test
