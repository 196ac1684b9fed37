#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/ui/palette.h"
#include "app/ui/theme.h"

namespace velmor::ui::test {

// One application for the whole test program, on the offscreen platform unless the
// environment names another.
inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "velmor-ui-tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// A transparent picture to paint into; one pixel is one point.
inline QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The colour at a pixel as 0x00BBGGRR, or ~0u when the pixel is not fully opaque.
inline uint32_t OpaqueAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    if (c.alpha() != 255) {
        return ~0u;
    }
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}

inline int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Whether some pixel in `area` is within `tolerance` (sum over the channels) of the
// opaque `colour`.
inline bool HasColourNear(const QImage& image, const QRect& area, uint32_t colour,
                          int tolerance = 60) {
    const QColor want = Col(colour);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && Distance(c, want) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

// Whether the most inked pixel in `area` (the one farthest from `fill`) is a blend of
// `fill` and `ink`, at least half-way to `ink`: anti-aliased shapes and text drawn in
// `ink` over `fill` leave such pixels, a wrong colour does not.
inline bool InkedWith(const QImage& image, const QRect& area, uint32_t fill, uint32_t ink) {
    const QColor from = Col(fill);
    const QColor to = Col(ink);
    QColor most = from;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && Distance(c, from) > Distance(most, from)) {
                most = c;
            }
        }
    }
    for (int step = 50; step <= 100; ++step) {
        const double t = step / 100.0;
        const QColor blend(
            static_cast<int>(std::lround(from.red() + t * (to.red() - from.red()))),
            static_cast<int>(std::lround(from.green() + t * (to.green() - from.green()))),
            static_cast<int>(std::lround(from.blue() + t * (to.blue() - from.blue()))));
        if (Distance(most, blend) <= 9) {
            return true;
        }
    }
    return false;
}

// The box of the pixels in `area` that differ from `background`; empty when none do.
inline QRect InkBounds(const QImage& image, const QRect& area, const QColor& background,
                       int tolerance = 90) {
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() != background.alpha() || Distance(c, background) > tolerance) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// Runs each test body once per theme.
class BothThemes : public ::testing::TestWithParam<ThemeMode> {
  protected:
    BothThemes() {
        EnsureApplication();
        SetMode(GetParam());
    }
    ~BothThemes() override { SetMode(ThemeMode::kDark); }
};

inline std::string ThemeName(const ::testing::TestParamInfo<ThemeMode>& info) {
    return info.param == ThemeMode::kDark ? "Dark" : "Light";
}

}  // namespace velmor::ui::test
