#include "app/session/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::app {
namespace {

// The wire's coordinates span the host's side in this many steps.
constexpr double kWireSteps = 65536.0;
// Qt's logical positions are a window's device pixels over the ratio; multiplied back
// they miss the whole pixel by rounding alone, far less than this.
constexpr double kRoundingSlack = 1e-6;

// The offset of a 1:1 picture side of `size` in a view side of `view` that starts at
// `origin` in the window's device pixels: the picture starts on a whole device pixel of
// the window, so one host pixel lands on one screen pixel and none is left half covered.
double PannedOffset(double view, double size, double pan, double ratio, double origin) {
    const double offset = (view - size) * (size > view ? std::clamp(pan, 0.0, 1.0) : 0.5);
    return (std::round(origin + offset * ratio) - origin) / ratio;
}

// The host pixel along one axis under the middle of the device pixel at `at` (logical,
// in the view), for a picture side from `start` of `length` (logical) showing `host`
// pixels.
int HostAxisPixel(double at, double start, double length, int host, double ratio, double origin) {
    const double devicePixel = std::floor(origin + at * ratio + kRoundingSlack);
    const double middle = (devicePixel + 0.5 - origin) / ratio;
    const double pixel = std::floor((middle - start) * host / length);
    return static_cast<int>(std::clamp(pixel, 0.0, host - 1.0));
}

uint32_t WireAxis(int pixel, int host) {
    return static_cast<uint32_t>(std::floor((pixel + 0.5) * kWireSteps / host));
}

}  // namespace

QRectF PictureRect(QSizeF view, QSizeF host, CanvasScaling scaling, const DeviceGrid& grid,
                   QPointF pan) {
    if (view.isEmpty() || host.isEmpty())
        return {};
    switch (scaling) {
        case CanvasScaling::kStretch:
            return {QPointF(0, 0), view};
        case CanvasScaling::kOneToOne: {
            const double ratio = grid.ratio > 0 ? grid.ratio : 1.0;
            const QSizeF size = host / ratio;
            return {
                QPointF(
                    PannedOffset(view.width(), size.width(), pan.x(), ratio, grid.origin.x()),
                    PannedOffset(view.height(), size.height(), pan.y(), ratio, grid.origin.y())),
                size};
        }
        case CanvasScaling::kFit:
        default: {
            const double viewAspect = view.width() / view.height();
            const double hostAspect = host.width() / host.height();
            if (viewAspect > hostAspect) {
                const double width = hostAspect * view.height();
                return {QPointF((view.width() - width) * 0.5, 0), QSizeF(width, view.height())};
            }
            const double height = view.width() / hostAspect;
            return {QPointF(0, (view.height() - height) * 0.5), QSizeF(view.width(), height)};
        }
    }
}

namespace {

double AxisStep(double at, double length, double hiddenBefore, double hiddenAfter, double zone,
                double maxStep) {
    const auto speed = [&](double depth) {
        return std::max(1.0, maxStep * std::min(depth, zone) / zone);
    };
    if (at < zone && hiddenBefore > 0)
        return -speed(zone - at);
    if (at > length - zone && hiddenAfter > 0)
        return speed(at - (length - zone));
    return 0;
}

double AxisPan(double pan, double step, double view, double size) {
    if (size <= view)
        return pan;
    return std::clamp(std::clamp(pan, 0.0, 1.0) + step / (size - view), 0.0, 1.0);
}

}  // namespace

QPointF EdgePanStep(QPointF pointer, QSizeF view, const QRectF& picture, double zone,
                    double maxStep) {
    return {AxisStep(pointer.x(), view.width(), -picture.left(), picture.right() - view.width(),
                     zone, maxStep),
            AxisStep(pointer.y(), view.height(), -picture.top(), picture.bottom() - view.height(),
                     zone, maxStep)};
}

QPointF PanBy(QPointF pan, QPointF step, QSizeF view, const QRectF& picture) {
    return {AxisPan(pan.x(), step.x(), view.width(), picture.width()),
            AxisPan(pan.y(), step.y(), view.height(), picture.height())};
}

std::optional<QPoint> HostPixelAt(QPointF point, QSizeF view, QSize host, CanvasScaling scaling,
                                  const DeviceGrid& grid, QPointF pan) {
    const QRectF picture = PictureRect(view, QSizeF(host), scaling, grid, pan);
    if (picture.isEmpty())
        return std::nullopt;
    const double ratio = grid.ratio > 0 ? grid.ratio : 1.0;
    return QPoint(HostAxisPixel(point.x(), picture.x(), picture.width(), host.width(), ratio,
                                grid.origin.x()),
                  HostAxisPixel(point.y(), picture.y(), picture.height(), host.height(), ratio,
                                grid.origin.y()));
}

HostPoint WirePointOf(QPoint pixel, QSize host) {
    return {WireAxis(pixel.x(), host.width()), WireAxis(pixel.y(), host.height())};
}

}  // namespace velmor::app
