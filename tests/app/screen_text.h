#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/support/x11_screen_pixels.h"

namespace velmor::test {

// The mean lightness 0..255 of packed BGRA pixels.
inline double MeanLightness(const std::vector<uint8_t>& bgra) {
    if (bgra.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        sum += 0.114 * bgra[i] + 0.587 * bgra[i + 1] + 0.299 * bgra[i + 2];
    }
    return sum / static_cast<double>(bgra.size() / 4);
}

// A rectangle of the screen in pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the text recogniser reads in `area` of a `screenWidth` x `screenHeight` screen.
// The picture goes to it as grey levels enlarged three times, dark text on light (a
// dark theme is inverted), which is what it reads best.
inline std::string ScreenText(int screenWidth, int screenHeight, const ScreenArea& area,
                              const std::filesystem::path& folder) {
    const std::vector<uint8_t> bgra = ReadScreenPixels(screenWidth, screenHeight);
    if (bgra.empty() || area.x < 0 || area.y < 0 || area.x + area.width > screenWidth ||
        area.y + area.height > screenHeight) {
        return {};
    }
    constexpr int kScale = 3;
    const bool invert = MeanLightness(bgra) < 128;
    const std::filesystem::path picture = folder / "screen.pgm";
    {
        std::ofstream out(picture, std::ios::binary);
        out << "P5\n" << area.width * kScale << ' ' << area.height * kScale << "\n255\n";
        std::vector<char> row(static_cast<size_t>(area.width * kScale));
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                const uint8_t* px = &bgra[(static_cast<size_t>(y) * screenWidth + area.x + x) * 4];
                const int grey = (114 * px[0] + 587 * px[1] + 299 * px[2]) / 1000;
                const char level = static_cast<char>(invert ? 255 - grey : grey);
                std::fill_n(row.begin() + x * kScale, kScale, level);
            }
            for (int i = 0; i < kScale; ++i) {
                out.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
        }
    }
    // One thread: the recogniser's parallel threads spin while they wait for each other,
    // which on a busy machine takes minutes instead of a second.
    return CommandOutput("OMP_THREAD_LIMIT=1 tesseract '" + picture.string() +
                         "' stdout 2>/dev/null");
}

// Where the X window `id` is on the screen; empty when it cannot be asked.
inline ScreenArea WindowArea(const std::string& id) {
    const std::string shell = CommandOutput("xdotool getwindowgeometry --shell " + id);
    const auto value = [&shell](const std::string& name) {
        const size_t at = shell.find(name + "=");
        return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + name.size() + 1);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

}  // namespace velmor::test
