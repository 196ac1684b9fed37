/*
 * Low-level painting in point coordinates: solid fills, antialiased rounded frames, dots,
 * hairlines and a corner watermark. Every function that changes painter state saves and restores
 * it, so the caller's pen, brush, clip and opacity survive.
 */
#include "app/ui/primitives.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "app/ui/images.h"
#include "app/ui/palette.h"
#include "app/ui/theme.h"

namespace velmor::ui {
namespace {

QRectF ToQt(const Rect& r) {
    return QRectF(r.left, r.top, r.Width(), r.Height());
}

QPainterPath RoundedPath(const Rect& r, double radius) {
    // The radius is clamped to the range from 0 to half the shorter side: a 20-by-12 rect with
    // radius 10 is drawn with radius 6.
    const double limited = std::clamp(radius, 0.0, std::min(r.Width(), r.Height()) / 2);
    QPainterPath path;
    path.addRoundedRect(ToQt(r), limited, limited);
    return path;
}

}  // namespace

void FillSolid(QPainter& p, const Rect& r, uint32_t colour) {
    if (!r.Empty()) {
        p.fillRect(ToQt(r), Col(colour));
    }
}

void FillRoundRectAA(QPainter& p, const Rect& r, double radius, uint32_t colour) {
    if (r.Empty()) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(RoundedPath(r, radius), Col(colour));
    p.restore();
}

void FrameRoundRectAA(QPainter& p, const Rect& r, double radius, uint32_t fill, uint32_t stroke) {
    // Insetting by half a point keeps the 1-point stroke, which is centred on the path, inside r.
    // A rect 1 point wide or less has an empty inset and draws nothing.
    const Rect inset{r.left + 0.5, r.top + 0.5, r.right - 0.5, r.bottom - 0.5};
    if (r.Empty() || inset.Empty() || radius < 0) {
        return;
    }
    const QPainterPath path = RoundedPath(inset, radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Col(fill));
    p.strokePath(path, QPen(Col(stroke), 1));
    p.restore();
}

void DrawGlowDot(QPainter& p, double centreX, double centreY, double radius, uint32_t colour,
                 bool glow) {
    const QPointF centre(centreX, centreY);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (glow) {
        QColor halo = Col(colour);
        // The halo is a 30%-opaque disc whose radius is 3 points larger, painted first so the
        // solid dot covers its centre.
        halo.setAlphaF(0.3f);
        p.setBrush(halo);
        p.drawEllipse(centre, radius + 3, radius + 3);
    }
    p.setBrush(Col(colour));
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

void FillHairline(QPainter& p, double x0, double x1, double y, uint32_t colour) {
    FillSolid(p, Rect{x0, y, x1, y + 1}, colour);
}

void DrawCitrusWatermark(QPainter& p, const Rect& r, double opacity) {
    DrawWatermark(p, r, LoadCitrusDark(), opacity);
}

void DrawWatermark(QPainter& p, const Rect& r, const QImage& image, double opacity) {
    if (r.Empty() || image.isNull()) {
        return;
    }
    const double aspect =
        image.height() > 0 ? static_cast<double>(image.width()) / image.height() : 1.0;
    // The width is 36% of the rect's, held between 190 and 330 points: a 700-point rect gives 252.
    // The height keeps the image's aspect ratio.
    const double width = std::clamp(0.36 * r.Width(), 190.0, 330.0);
    const double height = width / aspect;
    p.save();
    p.setClipRect(ToQt(r), Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The factor multiplies into the current opacity, and the light theme dims it further to 45%.
    p.setOpacity(p.opacity() * opacity * (IsDark() ? 1.0 : 0.45));
    p.drawImage(QRectF(r.right - width, r.bottom - height, width, height), image);
    p.restore();
}

}  // namespace velmor::ui
