#pragma once

#include <X11/keysym.h>

#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/session/canvas_frame_slot.h"

namespace velmor::app::test {

// One application per test program, on the offscreen platform.
inline void EnsureOffscreenApplication() {
    static int argc = 1;
    static char name[] = "velmor-canvas-tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QApplication(argc, argv);
    }
}

// A fixture member placed before any widget member: the application exists first.
struct OffscreenApplication {
    OffscreenApplication() { EnsureOffscreenApplication(); }
};

// The level-0 keysyms of a few keys of a US layout on an evdev keyboard.
inline uint32_t UsLevelZero(uint32_t scanCode) {
    static const std::map<uint32_t, uint32_t> keys = {
        {10, XK_1}, {38, XK_a}, {54, XK_c}, {50, XK_Shift_L}, {37, XK_Control_L}, {23, XK_Tab}};
    const auto found = keys.find(scanCode);
    return found == keys.end() ? 0 : found->second;
}

// A picture of `width` x `height` in BGRA whose every pixel is (b, g, r).
inline std::vector<uint8_t> SolidPicture(uint32_t width, uint32_t height, uint8_t b, uint8_t g,
                                         uint8_t r) {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{width} * height * 4);
    for (size_t i = 0; i < size_t{width} * height; ++i)
        pixels.insert(pixels.end(), {b, g, r, 0});
    return pixels;
}

}  // namespace velmor::app::test
