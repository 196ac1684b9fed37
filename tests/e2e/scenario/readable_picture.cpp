/*
 * Turns a rectangle of a captured BGRA screen into a grey, dark-on-light Qt picture for text
 * recognition, after checking that the buffer is large enough and the rectangle lies inside it.
 */
#include "tests/e2e/scenario/readable_picture.h"

#include <algorithm>

namespace velmor::test {

QImage ReadablePart(const std::vector<uint8_t>& bgra, int width, int height,
                    const ScreenRect& area) {
    if (bgra.size() < static_cast<size_t>(width) * height * 4 || area.x < 0 || area.y < 0 ||
        area.width <= 0 || area.height <= 0 || area.x + area.width > width ||
        area.y + area.height > height) {
        return {};
    }
    const QImage screen(bgra.data(), width, height, width * 4, QImage::Format_RGB32);
    const QImage part = screen.copy(area.x, area.y, area.width, area.height);
    QImage grey(area.width, area.height, QImage::Format_Grayscale8);
    long sum = 0;
    for (int y = 0; y < area.height; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < area.width; ++x) {
            out[x] = static_cast<uchar>(std::min({qRed(in[x]), qGreen(in[x]), qBlue(in[x])}));
            sum += out[x];
        }
    }
    // A mean below 128 means mostly dark, like light text on a dark panel, and inverting it gives
    // dark on light. For example, a 10x10 area summing 9000 has mean 90 and is inverted.
    if (sum < 128L * area.width * area.height) {
        grey.invertPixels();
    }
    return grey;
}

}  // namespace velmor::test
