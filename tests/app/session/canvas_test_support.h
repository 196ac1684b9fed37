#pragma once

#include <QApplication>
#include <QPoint>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/session/canvas_frame_slot.h"
#include "app/session/canvas_input.h"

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

// The XKB names of a few keys of an evdev keyboard, as the X server reports them, so
// key tests run without a display.
inline std::vector<std::string> EvdevKeyNames(uint32_t scanCode) {
    static const std::map<uint32_t, std::vector<std::string>> keys = {
        {10, {"AE01"}},  {38, {"AC01"}},         {54, {"AB03"}},  {50, {"LFSH"}},
        {62, {"RTSH"}},  {37, {"LCTL"}},         {64, {"LALT"}},  {108, {"RALT", "ALGR"}},
        {133, {"LWIN"}}, {23, {"TAB"}},          {36, {"RTRN"}},  {66, {"CAPS"}},
        {67, {"FK01"}},  {113, {"LEFT"}},        {20, {"AE11"}},  {135, {"COMP", "MENU"}},
        {94, {"LSGT"}},  {51, {"BKSL", "AC12"}}, {48, {"AC11"}},  {47, {"AC10"}},
        {87, {"KP1"}},   {92, {"LVL3"}},         {123, {"I123", "VOL+"}}};
    const auto found = keys.find(scanCode);
    return found == keys.end() ? std::vector<std::string>{} : found->second;
}

// An evdev keyboard whose locks cannot be read.
inline LocalKeyboard EvdevKeyboard() {
    return {EvdevKeyNames, {}};
}

// The host pixel a pointer message's position falls in, read as the host reads it: the
// wire's 0 to 65535 spread over the host's side.
inline QPoint HostPixelOf(uint64_t packed, int width, int height) {
    return {static_cast<int>((packed & 0xFFFF) * width / 65536),
            static_cast<int>(((packed >> 16) & 0xFFFF) * height / 65536)};
}

// A picture of `width` x `height` in BGRA whose every pixel is (b, g, r).
inline std::vector<uint8_t> SolidPicture(uint32_t width, uint32_t height, uint8_t b, uint8_t g,
                                         uint8_t r) {
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    if (pixels.empty())
        return pixels;
    pixels[0] = b;
    pixels[1] = g;
    pixels[2] = r;
    // Doubled by whole copies: pictures of a large screen are made fast under the
    // sanitizers too.
    for (size_t filled = 4; filled < pixels.size(); filled *= 2)
        std::memcpy(pixels.data() + filled, pixels.data(),
                    std::min(filled, pixels.size() - filled));
    return pixels;
}

}  // namespace velmor::app::test
