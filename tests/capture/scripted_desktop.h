#pragma once

// A desktop picture that tests and benchmarks repaint between captures.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/screen_frame.h"

namespace velmor::test {

class ScriptedDesktop {
  public:
    using Content = std::function<uint32_t(int x, int y)>;

    ScriptedDesktop(int width, int height, uint32_t background)
        : width_(width), height_(height), pixels_(size_t(width) * height * 4) {
        Fill(0, 0, width, height, background);
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

    // Paints the part of the rectangle inside the picture; content is addressed from the
    // rectangle's top-left corner.
    void Paint(int x0, int y0, int w, int h, const Content& content) {
        for (int y = std::max(y0, 0); y < std::min(height_, y0 + h); ++y) {
            for (int x = std::max(x0, 0); x < std::min(width_, x0 + w); ++x) {
                const uint32_t colour = content(x - x0, y - y0);
                std::memcpy(pixels_.data() + (size_t(y) * width_ + x) * 4, &colour, 4);
            }
        }
    }
    void Fill(int x0, int y0, int w, int h, uint32_t colour) {
        Paint(x0, y0, w, h, [colour](int, int) { return colour; });
    }
    // Moves the rows of the rectangle up by `distance`, as a scrolled page does.
    void ScrollUp(int y0, int h, int distance) {
        const size_t rowBytes = size_t(width_) * 4;
        for (int y = y0; y + distance < y0 + h && y + distance < height_; ++y) {
            std::memcpy(pixels_.data() + size_t(y) * rowBytes,
                        pixels_.data() + size_t(y + distance) * rowBytes, rowBytes);
        }
    }

    // The picture as a screen source hands it over, reporting `changed` as what changed
    // since its previous picture (the whole picture when not given).
    platform::ScreenFrame Frame() const {
        return Frame(platform::PixelRegion(platform::PixelRect::FromSize(width_, height_)));
    }
    platform::ScreenFrame Frame(platform::PixelRegion changed) const {
        auto buffer = std::make_shared<platform::PixelBuffer>(pixels_.size());
        std::memcpy(buffer->Data(), pixels_.data(), pixels_.size());
        platform::ScreenFrame frame;
        frame.width = width_;
        frame.height = height_;
        frame.stride = width_ * 4;
        frame.pixels = buffer;
        frame.changed = std::move(changed);
        return frame;
    }

  private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

}  // namespace velmor::test
