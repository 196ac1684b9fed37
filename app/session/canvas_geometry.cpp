#include "app/session/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::app {
namespace {

constexpr double kHostCoordinateMax = 65535.0;

uint32_t ToHostAxis(double fraction) {
    return static_cast<uint32_t>(std::floor(std::clamp(fraction, 0.0, 1.0) * kHostCoordinateMax));
}

}  // namespace

QRectF PictureRect(QSizeF view, QSizeF host, CanvasScaling scaling, double devicePixelRatio) {
    if (view.isEmpty() || host.isEmpty())
        return {};
    switch (scaling) {
        case CanvasScaling::kStretch:
            return {QPointF(0, 0), view};
        case CanvasScaling::kOneToOne: {
            const double scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
            const QSizeF size = host / scale;
            return {
                QPointF((view.width() - size.width()) * 0.5, (view.height() - size.height()) * 0.5),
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

std::optional<HostPoint> MapToHost(QPointF point, QSizeF view, QSizeF host, CanvasScaling scaling,
                                   double devicePixelRatio) {
    const QRectF picture = PictureRect(view, host, scaling, devicePixelRatio);
    if (picture.isEmpty())
        return std::nullopt;
    return HostPoint{ToHostAxis((point.x() - picture.x()) / picture.width()),
                     ToHostAxis((point.y() - picture.y()) / picture.height())};
}

}  // namespace velmor::app
