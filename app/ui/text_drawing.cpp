#include "app/ui/text_drawing.h"

#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "app/ui/palette.h"

namespace velmor::ui {
namespace {

TextFitWitness& Witness() {
    static TextFitWitness witness;
    return witness;
}

double LineHeightOf(const QFontMetricsF& metrics) {
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}

Qt::Alignment HorizontalAlignment(uint32_t flags) {
    if (flags & kTextCentre) {
        return Qt::AlignHCenter;
    }
    return (flags & kTextRight) ? Qt::AlignRight : Qt::AlignLeft;
}

// Lays `text` out in word-wrapped lines `width` wide; returns the height they take.
double LayOutWrapped(QTextLayout& layout, double width, Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Lays the text out in lines `box` wide and draws those that fit in its height; false
// when some did not.
bool DrawWrapped(QPainter& p, const QRectF& box, const QString& text, const QFont& font,
                 Qt::Alignment alignment) {
    QTextLayout layout(text, font, p.device());
    LayOutWrapped(layout, box.width(), alignment);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.height() > box.height()) {
            return false;
        }
        line.draw(&p, box.topLeft());
    }
    return true;
}

}  // namespace

void SetTextFitWitness(TextFitWitness witness) {
    Witness() = std::move(witness);
}

double LineHeight(const QPainter& p, FontRole role) {
    return LineHeightOf(QFontMetricsF(Fnt(role), p.device()));
}

double WrappedTextHeight(const QPaintDevice* device, const QString& text, FontRole role,
                         double width) {
    // DrawTrackedText rounds its box's width; lay out in the same width.
    QTextLayout layout(text, Fnt(role), const_cast<QPaintDevice*>(device));
    return std::ceil(LayOutWrapped(layout, std::round(width), Qt::AlignLeft));
}

double TextWidth(const QPainter& p, const QString& text, FontRole role) {
    return QFontMetricsF(Fnt(role), p.device()).horizontalAdvance(text);
}

void DrawTrackedText(QPainter& p, const Rect& r, const QString& text, FontRole role,
                     uint32_t colour, double tracking, uint32_t flags) {
    if (text.isNull() || r.Empty()) {
        return;
    }
    QFont font = Fnt(role);
    if (tracking != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    }
    const QFontMetricsF metrics(font, p.device());
    double top = r.top;
    double height = r.Height();
    bool whole = true;
    if (!(flags & kTextWrap)) {
        const double line = LineHeightOf(metrics);
        if (flags & kTextBottom) {
            top = std::floor(top + height - line);
        } else if (flags & kTextMiddle) {
            top = std::round(top + (height - line) / 2);
        }
        height = line;
    }
    const QRectF box(std::round(r.left), std::round(top), std::round(r.Width()),
                     std::round(height));

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(Col(colour));
    const Qt::Alignment alignment = HorizontalAlignment(flags);
    if (flags & kTextWrap) {
        whole = DrawWrapped(p, box, text, font, alignment);
    } else {
        // Against the width asked for, not the rounded box: a caller that sized the rect to
        // the text's measured width would otherwise see it cut for a fraction of a pixel.
        const QString shown = metrics.elidedText(text, Qt::ElideRight, r.Width());
        p.drawText(box, static_cast<int>(alignment | Qt::AlignTop) | Qt::TextSingleLine, shown);
        whole = shown == text;
    }
    p.restore();
    if (Witness()) {
        Witness()(text, r, whole);
    }
}

void DrawLine(QPainter& p, const Rect& r, const QString& text, FontRole role, uint32_t colour,
              uint32_t flags) {
    DrawTrackedText(p, r, text, role, colour, 0, flags | kTextMiddle);
}

}  // namespace velmor::ui
