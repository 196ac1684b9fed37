#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace velmor::app {

// How the host's picture fills the canvas.
enum class CanvasScaling : unsigned char {
    // One host pixel per device pixel, centred; cropped when larger than the view.
    kOneToOne = 0,
    // As large as fits with the aspect kept, centred (the initial mode).
    kFit = 1,
    kStretch = 2,
};

// Where the picture lies in a view of `view` logical pixels.
QRectF PictureRect(QSizeF view, QSizeF host, CanvasScaling scaling, double devicePixelRatio);

// A point in the view as the host's 0 to 65535 coordinates, clamped to the picture's
// edges; nothing before the first picture gave the host's size (it would throw the
// host's pointer into its corner).
struct HostPoint {
    uint32_t x = 0;
    uint32_t y = 0;
    // lParam of a pointer message: y in bits 16 to 31, x in bits 0 to 15.
    uint64_t LParam() const { return (uint64_t{y} << 16) | (x & 0xFFFF); }
};
std::optional<HostPoint> MapToHost(QPointF point, QSizeF view, QSizeF host, CanvasScaling scaling,
                                   double devicePixelRatio);

}  // namespace velmor::app
