#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <cstdint>
#include <optional>

namespace velmor::app {

// How the host's picture fills the canvas.
enum class CanvasScaling : unsigned char {
    // One host pixel per device pixel, centred; a picture larger than the view shows the
    // part its pan chooses.
    kOneToOne = 0,
    // As large as fits with the aspect kept, centred (the initial mode).
    kFit = 1,
    kStretch = 2,
};

// Which part of a 1:1 picture larger than the view shows, per axis: 0 its left (top)
// edge, 1 its right (bottom) edge, 0.5 its middle. An axis that fits is centred.
inline constexpr QPointF kCentredPan{0.5, 0.5};

// How a view lies on its window's device pixels: device pixels per logical pixel, and
// the view's top-left corner in the window's device pixels. A view at an odd logical
// offset under a ratio of 1.5 starts halfway into a device pixel.
struct DeviceGrid {
    double ratio = 1;
    QPointF origin;
};

// Where the picture lies in a view of `view` logical pixels. A 1:1 picture starts on a
// whole device pixel of the window, so each host pixel covers exactly one.
QRectF PictureRect(QSizeF view, QSizeF host, CanvasScaling scaling, const DeviceGrid& grid,
                   QPointF pan = kCentredPan);

// How far (in points, this tick) a 1:1 picture pans for a pointer at `pointer`: towards
// an edge of the view the pointer is within `zone` points of while picture lies hidden
// beyond it, faster the nearer the edge, up to `maxStep`. Zero elsewhere.
QPointF EdgePanStep(QPointF pointer, QSizeF view, const QRectF& picture, double zone,
                    double maxStep);
// `pan` moved by `step` points for a picture of `picture`'s size in the view, kept
// within the picture's ends.
QPointF PanBy(QPointF pan, QPointF step, QSizeF view, const QRectF& picture);

// The host pixel shown on the device pixel under `point` (logical, in the view): at 1:1
// that very pixel, scaled the one under the device pixel's middle; a point beside the
// picture gives the pixel at its edge. Nothing before the first picture gave the host's
// size (it would throw the host's pointer into its corner).
std::optional<QPoint> HostPixelAt(QPointF point, QSizeF view, QSize host, CanvasScaling scaling,
                                  const DeviceGrid& grid, QPointF pan = kCentredPan);

// A host pixel as a pointer message's 0 to 65535 coordinates: the pixel's middle, so the
// host's reading (coordinate x size / 65536) lands inside it on any screen up to 32768
// pixels a side.
struct HostPoint {
    uint32_t x = 0;
    uint32_t y = 0;
    // The position as a pointer message carries it: y in bits 16 to 31, x in bits 0 to 15.
    uint64_t Packed() const { return (uint64_t{y} << 16) | (x & 0xFFFF); }
};
HostPoint WirePointOf(QPoint pixel, QSize host);

}  // namespace velmor::app
