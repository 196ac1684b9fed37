#pragma once

#include <QColor>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <vector>

#include "tests/dashboard/sized_paint_device.h"

namespace velmor::test {

// A paint device that keeps the texts drawn on it, in drawing order, and nothing else:
// a draw pass checked for what it says rather than for its pixels.
class TextRecorder : public SizedPaintDevice {
  public:
    // One run of text as it lands on the device: its pen colour and the box of its line
    // (ascent to descent) in device pixels, cut to the clip in force.
    struct Run {
        QString text;
        QColor ink;
        QRectF box;
    };

    TextRecorder(int width, int height) : SizedPaintDevice(width, height), engine_(*this) {}

    QPaintEngine* paintEngine() const override { return &engine_; }

    const QStringList& Texts() const { return texts_; }
    // Every text joined without separators, so a line split into runs (a fallback font
    // for one glyph) still reads as drawn.
    QString All() const { return texts_.join(QString()); }
    bool Says(const QString& text) const { return All().contains(text); }
    // The runs that show: those clipped away entirely are left out.
    const std::vector<Run>& Runs() const { return runs_; }

  private:
    class Engine : public QPaintEngine {
      public:
        explicit Engine(TextRecorder& owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            owner_.texts_.append(item.text());
            const QPainter* p = painter();
            const QRectF line(at.x(), at.y() - item.ascent(), item.width(),
                              item.ascent() + item.descent());
            QRectF box = p->deviceTransform().mapRect(line);
            if (p->hasClipping())
                box &= p->deviceTransform().mapRect(p->clipBoundingRect());
            if (!box.isEmpty())
                owner_.runs_.push_back({item.text(), p->pen().color(), box});
        }
        Type type() const override { return User; }

      private:
        TextRecorder& owner_;
    };

    mutable Engine engine_;
    QStringList texts_;
    std::vector<Run> runs_;
};

}  // namespace velmor::test
