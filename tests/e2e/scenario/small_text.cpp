#include "tests/e2e/scenario/small_text.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "tests/e2e/scenario/readable_picture.h"
#include "tests/support/command_output.h"
#include "tests/support/hang_bounded_command.h"

namespace velmor::test {
namespace {

// Darker than this in a readable picture is a glyph's ink; the pale frames of cards and
// buttons are not.
constexpr int kInk = 180;
// Screen pixels: lines of text have two blank rows or more between them; a blank between
// words is 4 or 5 columns wide, between the glyphs of a word 1 or 2; a piece of text is 8
// or more from the next.
constexpr int kLineGap = 2;
constexpr int kWordGap = 4;
constexpr int kPieceGap = 8;
// Each glyph is read in a box from this far above its piece's ink, this high (the small
// font's line with room round it), enlarged this many times, on a white margin this wide
// (enlarged pixels): the recogniser reads every digit and unit letter in it, where a box
// fitted tighter or looser loses the "0" or the "i", or takes a "6" for an "8".
constexpr int kGlyphAbove = 5;
constexpr int kGlyphBoxHeight = 20;
constexpr int kGlyphScale = 4;
constexpr int kGlyphMargin = 13;

struct Span {
    int begin = 0;
    int end = 0;
};

// The runs of marked places, runs fewer than `gap` places apart taken as one.
std::vector<Span> MarkedRuns(const std::vector<bool>& marked, int gap) {
    std::vector<Span> runs;
    for (int i = 0; i < static_cast<int>(marked.size()); ++i) {
        if (!marked[i]) {
            continue;
        }
        if (!runs.empty() && i - runs.back().end < gap) {
            runs.back().end = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

bool Inked(const QImage& grey, int x, int y) {
    return grey.constScanLine(y)[x] < kInk;
}

// Which rows of `grey` hold ink.
std::vector<bool> InkedRows(const QImage& grey) {
    std::vector<bool> rows(grey.height());
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width() && !rows[y]; ++x) {
            rows[y] = Inked(grey, x, y);
        }
    }
    return rows;
}

// Which columns of `grey` hold ink within `rows`.
std::vector<bool> InkedColumns(const QImage& grey, Span rows) {
    std::vector<bool> columns(grey.width());
    for (int x = 0; x < grey.width(); ++x) {
        for (int y = rows.begin; y < rows.end && !columns[x]; ++y) {
            columns[x] = Inked(grey, x, y);
        }
    }
    return columns;
}

// What the recogniser reads in the glyph `columns` of `line`, as one word of
// `characters` alone.
std::string ReadGlyph(const ScenarioMachine& machine, const QImage& line, Span columns,
                      const std::string& characters) {
    const QImage glyph =
        line.copy(columns.begin, 0, columns.end - columns.begin, line.height())
            .scaled((columns.end - columns.begin) * kGlyphScale, line.height() * kGlyphScale,
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage framed(glyph.width() + 2 * kGlyphMargin, glyph.height() + 2 * kGlyphMargin,
                  QImage::Format_Grayscale8);
    framed.fill(255);
    QPainter painter(&framed);
    painter.drawImage(kGlyphMargin, kGlyphMargin, glyph);
    painter.end();
    const std::filesystem::path file = machine.Home() / "glyph.png";
    if (!framed.save(QString::fromStdString(file.string()), "PNG")) {
        return {};
    }
    // One thread: the recogniser's threads spin while they wait for each other.
    const std::string text = CommandOutput(
        "OMP_THREAD_LIMIT=1 " + KilledAtHangLimit("tesseract ") + ShellQuoted(file.string()) +
        " stdout --psm 8 -c tessedit_char_whitelist=" + ShellQuoted(characters) + " 2>/dev/null");
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [&](char c) { return characters.find(c) != std::string::npos; });
    return kept;
}

}  // namespace

std::vector<ScreenRect> TextPieces(const ScenarioMachine& machine, const ScreenRect& area) {
    const QImage grey =
        ReadablePart(machine.ScreenPixels(), machine.ScreenWidth(), machine.ScreenHeight(), area);
    std::vector<ScreenRect> pieces;
    if (grey.isNull()) {
        return pieces;
    }
    for (const Span line : MarkedRuns(InkedRows(grey), kLineGap)) {
        for (const Span piece : MarkedRuns(InkedColumns(grey, line), kPieceGap)) {
            pieces.push_back({area.x + piece.begin, area.y + line.begin, piece.end - piece.begin,
                              line.end - line.begin});
        }
    }
    return pieces;
}

std::string ReadByGlyph(const ScenarioMachine& machine, const ScreenRect& piece,
                        const std::vector<std::string>& characters) {
    const std::vector<uint8_t> screen = machine.ScreenPixels();
    const int width = machine.ScreenWidth();
    const int height = machine.ScreenHeight();
    // The box stands on the piece's own ink: another piece on its line may reach higher.
    const QImage inPiece = ReadablePart(screen, width, height, piece);
    if (inPiece.isNull() || characters.empty()) {
        return {};
    }
    const std::vector<bool> rows = InkedRows(inPiece);
    const int inkTop = static_cast<int>(std::find(rows.begin(), rows.end(), true) - rows.begin());
    const QImage line =
        ReadablePart(screen, width, height,
                     {piece.x, piece.y + inkTop - kGlyphAbove, piece.width, kGlyphBoxHeight});
    if (line.isNull()) {
        return {};
    }
    std::string read;
    size_t word = 0;
    int lastEnd = -1;
    for (const Span glyph : MarkedRuns(InkedColumns(line, {0, line.height()}), 1)) {
        if (lastEnd >= 0 && glyph.begin - lastEnd >= kWordGap) {
            read += ' ';
            word = std::min(word + 1, characters.size() - 1);
        }
        read += ReadGlyph(machine, line, glyph, characters[word]);
        lastEnd = glyph.end;
    }
    return read;
}

}  // namespace velmor::test
