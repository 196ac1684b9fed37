#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmor::test {

// A camera-like B, G, R, A picture: smooth gradients with a disc that moves with the
// frame number, so consecutive frames differ the way a moving subject does.
inline std::vector<uint8_t> GradientPicture(int width, int height, int frame) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    const int discX = (frame * 5) % width;
    const int discY = height / 2;
    const int radius = height / 6;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const bool inDisc =
                (x - discX) * (x - discX) + (y - discY) * (y - discY) < radius * radius;
            p[0] = static_cast<uint8_t>(inDisc ? 40 : 255 * x / width);
            p[1] = static_cast<uint8_t>(inDisc ? 200 : 255 * y / height);
            p[2] = static_cast<uint8_t>(inDisc ? 90 : 128 + 100 * std::sin((x + y) / 40.0));
            p[3] = 0xFF;
        }
    }
    return pixels;
}

// Peak signal-to-noise ratio over the blue, green and red bytes.
inline double PsnrBgr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squared = 0;
    size_t samples = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a[i + c]) - b[i + c];
            squared += d * d;
            ++samples;
        }
    }
    const double mse = squared / static_cast<double>(samples);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace velmor::test
