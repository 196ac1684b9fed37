#pragma once

#include <cstdint>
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

// What the text recogniser reads on the screen. The picture goes to it as grey levels
// enlarged three times, dark text on light (a dark theme is inverted), which is what
// it reads best.
inline std::string ScreenText(int width, int height, const std::filesystem::path& folder) {
    const std::vector<uint8_t> bgra = ReadScreenPixels(width, height);
    if (bgra.empty()) {
        return {};
    }
    constexpr int kScale = 3;
    const bool invert = MeanLightness(bgra) < 128;
    const std::filesystem::path picture = folder / "screen.pgm";
    {
        std::ofstream out(picture, std::ios::binary);
        out << "P5\n" << width * kScale << ' ' << height * kScale << "\n255\n";
        std::vector<char> row(static_cast<size_t>(width * kScale));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* px = &bgra[(static_cast<size_t>(y) * width + x) * 4];
                const int grey = (114 * px[0] + 587 * px[1] + 299 * px[2]) / 1000;
                const char level = static_cast<char>(invert ? 255 - grey : grey);
                std::fill_n(row.begin() + x * kScale, kScale, level);
            }
            for (int i = 0; i < kScale; ++i) {
                out.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
        }
    }
    return CommandOutput("tesseract '" + picture.string() + "' stdout 2>/dev/null");
}

}  // namespace velmor::test
