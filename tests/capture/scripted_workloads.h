#pragma once

// Desktop activity scripted frame by frame, shared by the end-to-end tests and the
// benchmarks: each workload paints its starting picture, then changes it once per step.

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/capture/scripted_desktop.h"

namespace velmor::test {

struct ScriptedWorkload {
    const char* name;
    int steps;
    std::function<void(ScriptedDesktop&)> start;
    std::function<void(ScriptedDesktop&, int step)> step;
};

inline constexpr uint32_t kPageColour = 0xFFF4F4F4u;
inline constexpr uint32_t kInkColour = 0xFF1E1E1Eu;

// Dark strokes on a light page, as a line of text looks: 8 x 16 character cells, one
// in eight of them blank.
inline uint32_t TextPixel(int x, int y, uint32_t seed) {
    uint32_t glyph = uint32_t(x / 8) * 2654435761u ^ uint32_t(y / 16) * 40503u ^ seed * 97u;
    glyph = (glyph ^ (glyph >> 15)) * 2246822519u;
    glyph ^= glyph >> 13;
    const int gx = x % 8;
    const int gy = y % 16;
    if (gx == 7 || gy < 3 || gy > 12 || (glyph & 7) == 0) {
        return kPageColour;
    }
    return ((glyph >> (8 + (gx * 3 + gy) % 24)) & 1) != 0 ? kInkColour : kPageColour;
}

// A smooth picture with fine grain, as a photo looks.
inline uint32_t PhotoPixel(int x, int y, uint32_t seed) {
    const uint32_t grain = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed) % 9;
    const uint32_t b = (uint32_t(x / 3 + y / 5) + grain) & 0xFF;
    const uint32_t g = (uint32_t(90 + y / 3) + grain) & 0xFF;
    const uint32_t r = (uint32_t(160 + x / 4 - y / 7) + grain) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

inline void PaintDesktop(ScriptedDesktop& d) {
    d.Fill(0, 0, d.Width(), d.Height(), 0xFF2D5F8Bu);
    d.Fill(0, d.Height() - 24, d.Width(), 24, 0xFF202428u);  // task bar
}

inline void PaintWindow(ScriptedDesktop& d, int x, int y, int w, int h) {
    d.Fill(x, y, w, 20, 0xFF3C3F41u);  // title bar
    d.Paint(x, y + 20, w, h - 20, [](int px, int py) { return PhotoPixel(px, py, 7); });
}

inline std::vector<ScriptedWorkload> ScriptedWorkloads() {
    return {
        {"typing", 40,
         [](ScriptedDesktop& d) {
             PaintDesktop(d);
             d.Fill(40, 40, d.Width() - 80, d.Height() - 100, kPageColour);
         },
         [](ScriptedDesktop& d, int step) {
             // One character a keystroke, along a line of the page.
             const int x = 60 + 8 * step;
             d.Paint(x, 80, 8, 16,
                     [step](int px, int py) { return TextPixel(px, py, uint32_t(step) + 1); });
         }},
        {
            "scrolling",
            20,
            [](ScriptedDesktop& d) {
                PaintDesktop(d);
                d.Paint(40, 40, d.Width() - 80, d.Height() - 100,
                        [](int x, int y) { return TextPixel(x, y, 1); });
            },
            [](ScriptedDesktop& d, int step) {
                const int top = 40;
                const int height = d.Height() - 100;
                d.ScrollUp(top, height, 16);
                // The page's next lines come in at the bottom; only the page's columns.
                d.Paint(40, top + height - 16, d.Width() - 80, 16, [step, height](int x, int y) {
                    return TextPixel(x, y + height + 16 * step, 1);
                });
                d.Fill(0, top, 40, height, 0xFF2D5F8Bu);
                d.Fill(d.Width() - 40, top, 40, height, 0xFF2D5F8Bu);
            },
        },
        {"moving window", 25, [](ScriptedDesktop& d) { PaintDesktop(d); },
         [](ScriptedDesktop& d, int step) {
             PaintDesktop(d);
             PaintWindow(d, 30 + 12 * step, 20 + 8 * step, 200, 150);
         }},
        {"full-screen change", 3, [](ScriptedDesktop& d) { PaintDesktop(d); },
         [](ScriptedDesktop& d, int step) {
             d.Paint(0, 0, d.Width(), d.Height(),
                     [step](int x, int y) { return PhotoPixel(x, y, uint32_t(step)); });
         }},
        {"static screen", 20,
         [](ScriptedDesktop& d) {
             PaintDesktop(d);
             PaintWindow(d, 100, 60, 300, 200);
         },
         [](ScriptedDesktop&, int) {}},
    };
}

}  // namespace velmor::test
