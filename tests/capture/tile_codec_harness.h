#pragma once

// Pictures for the tile codec tests and a harness holding both ends of one tile
// stream: the host's captured picture and reference, and the viewer's picture that the
// host's records are delivered to through the frame writer and reader.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "codec/tile_codec.h"
#include "tests/capture/viewer_tile_painter.h"

namespace velmor::codec::test {

using velmor::test::ViewerPicture;

// The colour of pixel (x, y) of a tile's content.
using Content = std::function<uint32_t(int x, int y)>;

inline Content Flat(uint32_t colour) {
    return [colour](int, int) { return colour; };
}

// `count` distinct opaque colours, cycling through the tile's pixels.
inline Content Cycling(uint32_t count) {
    return [count](int x, int y) {
        const uint32_t i = uint32_t(y * 32 + x) % count;
        return 0xFF000000u | (i * 0x010307u + 0x102030u);
    };
}

// `count` distinct opaque colours, each used alike, on pixels in shuffled order.
inline Content Scattered(uint32_t count, uint32_t seed) {
    std::vector<uint32_t> order(32 * 32);
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i % count;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return [order](int x, int y) { return 0xFF000000u | (order[size_t(y * 32 + x)] * 0x0B0D11u); };
}

inline Content Noise(uint32_t seed) {
    return [seed](int x, int y) {
        std::mt19937 generator(seed * 7919u + uint32_t(y * 64 + x));
        return static_cast<uint32_t>(generator()) | 0xFF000000u;
    };
}

inline Content Gradient(int slope) {
    return [slope](int x, int y) {
        const uint32_t b = uint32_t(40 + slope * x) & 0xFF;
        const uint32_t g = uint32_t(60 + slope * y) & 0xFF;
        const uint32_t r = uint32_t(90 + x + y) & 0xFF;
        return 0xFF000000u | (r << 16) | (g << 8) | b;
    };
}

// Dark strokes on a light page, as text looks.
inline Content TextLike() {
    return [](int x, int y) { return (x % 7 < 2 || y % 11 == 3) ? 0xFF202020u : 0xFFF0F0F0u; };
}

// The host's side of one picture: the captured picture and the reference (what the
// host believes the viewer shows), plus the viewer's own picture, both starting from
// the same previous picture.
class CodecHarness {
  public:
    CodecHarness(uint32_t width, uint32_t height, const Content& previous)
        : width_(width), height_(height) {
        captured_.assign(size_t(width) * height * 4, 0);
        Fill(0, 0, width, height, previous, captured_);
        reference_ = captured_;
        viewer_.width = width;
        viewer_.height = height;
        viewer_.pixels = captured_;
    }

    // Puts `content` into the captured picture's tile (column, row).
    void Capture(int column, int row, const Content& content) {
        const auto [x, y, w, h] = Rect(column, row);
        Fill(x, y, w, h, content, captured_);
    }

    TileCodecJob Job(int column, int row) {
        const auto [x, y, w, h] = Rect(column, row);
        TileCodecJob job;
        job.x = uint16_t(x);
        job.y = uint16_t(y);
        job.w = uint16_t(w);
        job.h = uint16_t(h);
        const size_t offset = (size_t(y) * width_ + x) * 4;
        job.source = captured_.data() + offset;
        job.reference = reference_.data() + offset;
        job.stride = int(width_ * 4);
        return job;
    }

    TileCodecResult Encode(TileEncoder encoder, const TileCodecJob& job) {
        return encoder(job, scratch_, records_);
    }

    // Sends the records written so far to the viewer and returns their modes.
    std::vector<TileMode> Deliver() {
        auto modes = velmor::test::DeliverRecords(viewer_, records_);
        records_.clear();
        return modes;
    }

    std::vector<uint8_t>& records() { return records_; }
    TileCodecScratch& scratch() { return scratch_; }

    // Largest difference of blue, green or red between two pictures over a tile.
    int MaxError(int column, int row, const std::vector<uint8_t>& a,
                 const std::vector<uint8_t>& b) const {
        const auto [x, y, w, h] = Rect(column, row);
        int worst = 0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const size_t at = (size_t(y + j) * width_ + x + i) * 4;
                for (int c = 0; c < 3; ++c) {
                    worst = std::max(worst, std::abs(a[at + c] - b[at + c]));
                }
            }
        }
        return worst;
    }
    int ViewerVsCaptured(int column, int row) const {
        return MaxError(column, row, viewer_.pixels, captured_);
    }
    int ViewerVsReference(int column, int row) const {
        return MaxError(column, row, viewer_.pixels, reference_);
    }
    int ReferenceVsCaptured(int column, int row) const {
        return MaxError(column, row, reference_, captured_);
    }
    uint32_t CapturedPixel(int x, int y) const {
        return LoadPixel(captured_.data() + (size_t(y) * width_ + x) * 4);
    }
    const std::vector<uint8_t>& viewer() const { return viewer_.pixels; }
    const std::vector<uint8_t>& reference() const { return reference_; }

  private:
    struct TileRect {
        int x, y, w, h;
    };
    TileRect Rect(int column, int row) const {
        const int x = column * 32, y = row * 32;
        return {x, y, std::min<int>(32, int(width_) - x), std::min<int>(32, int(height_) - y)};
    }
    void Fill(int x, int y, int w, int h, const Content& content, std::vector<uint8_t>& to) {
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                StorePixel(to.data() + (size_t(y + j) * width_ + x + i) * 4, content(i, j));
            }
        }
    }

    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> captured_;
    std::vector<uint8_t> reference_;
    ViewerPicture viewer_;
    TileCodecScratch scratch_;
    std::vector<uint8_t> records_;
};

}  // namespace velmor::codec::test
