#include "app/ui/symbols.h"

#include <algorithm>
#include <map>

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "app/ui/palette.h"

namespace velmor::ui {
namespace {

// What to draw when the icons are not embedded.
enum class StandIn { kCross, kTick, kCircleArrow, kDot };

struct Symbol {
    std::string_view name;
    const char* icon;  // file stem in the icon set (app/ui/assets/CMakeLists.txt)
    StandIn standIn;
};

constexpr Symbol kSymbols[] = {
    {"xmark", "x", StandIn::kCross},
    {"doc.on.doc", "copy", StandIn::kDot},
    {"checkmark", "check", StandIn::kTick},
    {"arrow.clockwise", "rotate-cw", StandIn::kCircleArrow},
    {"rectangle.grid.2x2", "layout-grid", StandIn::kDot},
    {"clock.arrow.circlepath", "history", StandIn::kCircleArrow},
    {"bolt.fill", "zap", StandIn::kDot},
    {"slider.horizontal.3", "sliders-horizontal", StandIn::kDot},
    {"person.2", "users", StandIn::kDot},
    {"display", "monitor", StandIn::kDot},
    {"hand.raised.fill", "hand", StandIn::kDot},
    {"hand.point.up.left.fill", "pointer", StandIn::kDot},
    {"folder.fill", "folder", StandIn::kDot},
    {"mic.fill", "mic", StandIn::kDot},
    {"video.fill", "video", StandIn::kDot},
};

// The icons draw a 20-unit figure inside a 24-unit box: this box size makes the figure
// about as tall as text of the same point size.
constexpr double kBoxPerPoint = 24.0 / 20.0;

const Symbol* Find(std::string_view name) {
    const auto found = std::find_if(std::begin(kSymbols), std::end(kSymbols),
                                    [&](const Symbol& s) { return s.name == name; });
    return found == std::end(kSymbols) ? nullptr : found;
}

// The SVG text of an icon, read once; empty when not embedded. Process-wide because the
// embedded icons are, and only the interface thread draws.
const QByteArray& IconSource(const Symbol& symbol) {
    static std::map<std::string_view, QByteArray> sources;
    const auto [entry, added] = sources.try_emplace(symbol.name);
    if (added) {
        QFile file(SymbolIconPath(symbol.name));
        if (file.open(QIODevice::ReadOnly)) {
            entry->second = file.readAll();
        }
    }
    return entry->second;
}

// The stand-ins are drawn in the icons' own 24-unit box.
void DrawStandIn(QPainter& p, StandIn standIn, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24, box.height() / 24);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (standIn) {
        case StandIn::kCross:
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            break;
        case StandIn::kTick: {
            const QPointF tick[] = {{20, 6}, {9, 17}, {4, 12}};
            p.drawPolyline(tick, 3);
            break;
        }
        case StandIn::kCircleArrow: {
            p.drawArc(QRectF(3, 3, 18, 18), 60 * 16, 300 * 16);
            const QPointF head[] = {{21, 3}, {21, 9}, {15, 9}};
            p.drawPolyline(head, 3);
            break;
        }
        case StandIn::kDot:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QPointF(12, 12), 4, 4);
            break;
    }
    p.restore();
}

}  // namespace

QString SymbolIconPath(std::string_view name) {
    const Symbol* symbol = Find(name);
    return symbol == nullptr
               ? QString()
               : QStringLiteral(":/velmor/icons/%1.svg").arg(QLatin1String(symbol->icon));
}

void DrawSymbol(QPainter& p, std::string_view name, const Rect& r, uint32_t colour,
                double pointSize) {
    const Symbol* symbol = Find(name);
    if (symbol == nullptr || r.Empty()) {
        return;
    }
    const double side = pointSize * kBoxPerPoint;
    const QRectF box((r.left + r.right - side) / 2, (r.top + r.bottom - side) / 2, side, side);
    const QColor color = Col(colour);
    QByteArray source = IconSource(*symbol);
    if (source.isEmpty()) {
        DrawStandIn(p, symbol->standIn, box, color);
        return;
    }
    source.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(source);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, box);
    p.restore();
}

}  // namespace velmor::ui
