#pragma once

#include <cstdint>
#include <vector>

namespace velmor::platform {

// A rectangle of pixels; right and bottom are exclusive.
struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    static PixelRect FromSize(int32_t width, int32_t height) { return {0, 0, width, height}; }
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    PixelRect Intersect(const PixelRect& other) const;
    bool operator==(const PixelRect&) const = default;
};

// A set of pixels kept as a list of rectangles, which may overlap: the union of the
// rectangles is the region. Cheap to build from damage reports; consumers that need
// disjoint tiles map the rectangles onto their own grid.
class PixelRegion {
  public:
    PixelRegion() = default;
    explicit PixelRegion(const PixelRect& rect) { Add(rect); }

    // Adds a rectangle; empty ones are ignored.
    void Add(const PixelRect& rect);
    // Keeps only the parts inside `clip`.
    void IntersectWith(const PixelRect& clip);
    void Translate(int32_t dx, int32_t dy);
    void Clear() { rects_.clear(); }

    bool IsEmpty() const { return rects_.empty(); }
    const std::vector<PixelRect>& Rects() const { return rects_; }

  private:
    std::vector<PixelRect> rects_;
};

}  // namespace velmor::platform
