#include "app/session/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::app {
namespace {

constexpr double kHostCoordinateMax = 65535.0;

uint32_t ToHostAxis(double fraction) {
    return static_cast<uint32_t>(std::floor(std::clamp(fraction, 0.0, 1.0) * kHostCoordinateMax));
}

// The offset of a 1:1 picture side of `size` in a view side of `view`, on a whole device
// pixel: one host pixel lands on one screen pixel, and no screen pixel at the picture's
// edge is left half covered.
double PannedOffset(double view, double size, double pan, double scale) {
    const double offset = (view - size) * (size > view ? std::clamp(pan, 0.0, 1.0) : 0.5);
    return std::round(offset * scale) / scale;
}

}  // namespace

QRectF PictureRect(QSizeF view, QSizeF host, CanvasScaling scaling, double devicePixelRatio,
                   QPointF pan) {
    if (view.isEmpty() || host.isEmpty())
        return {};
    switch (scaling) {
        case CanvasScaling::kStretch:
            return {QPointF(0, 0), view};
        case CanvasScaling::kOneToOne: {
            const double scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
            const QSizeF size = host / scale;
            return {QPointF(PannedOffset(view.width(), size.width(), pan.x(), scale),
                            PannedOffset(view.height(), size.height(), pan.y(), scale)),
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

std::optional<HostPoint> MapToHost(QPointF point, QSizeF view, QSizeF host, CanvasScaling scaling,
                                   double devicePixelRatio, QPointF pan) {
    const QRectF picture = PictureRect(view, host, scaling, devicePixelRatio, pan);
    if (picture.isEmpty())
        return std::nullopt;
    return HostPoint{ToHostAxis((point.x() - picture.x()) / picture.width()),
                     ToHostAxis((point.y() - picture.y()) / picture.height())};
}

}  // namespace velmor::app
