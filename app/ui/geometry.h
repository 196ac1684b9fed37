#pragma once

namespace velmor::ui {

// Positions in points (device-independent pixels) in a view whose origin is its
// top-left corner, y growing downwards.
struct Point {
    double x = 0;
    double y = 0;
};

// Left, top, right and bottom; right and bottom are exclusive.
struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool Empty() const { return left >= right || top >= bottom; }
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
};

inline bool PtInRect(const Rect& r, const Point& p) {
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

}  // namespace velmor::ui
