/*
 * Turns the meeting room's size into rectangles: the control buttons along the bottom, an optional
 * chat rail on the right, and a stage holding either a grid of 16:9 camera tiles or a presentation
 * area above a single-row filmstrip. The result is plain geometry, recomputed on each paint and
 * reused for hit-testing.
 */
#include <algorithm>
#include <cmath>

#include "app/meeting/meeting_room_view.h"

namespace velmor::app {
namespace {

constexpr double kGap = 8;
constexpr double kTileAspect = 16.0 / 9.0;
constexpr double kSmallestCell = 24;
constexpr double kChatRailWidth = 240;
constexpr double kNarrowestWithChat = 528;
// Without a presenter a guest's room says so in a line above the tiles, which start below it.
constexpr double kHintLineBottom = 20;

// Columns follow the smallest square that holds everyone, capped at 4: 2 people take 2 columns, 5
// take 3 in two rows, 10 or more take 4.
size_t GridColumns(size_t count) {
    if (count <= 1)
        return 1;
    if (count <= 4)
        return 2;
    if (count <= 9)
        return 3;
    return 4;
}

// The largest 16:9 rectangle inside the cell, centred in it.
ui::Rect FitTile(double left, double top, double width, double height) {
    double w = width;
    double h = width / kTileAspect;
    if (h > height) {
        h = height;
        w = height * kTileAspect;
    }
    const double x = left + (width - w) / 2;
    const double y = top + (height - h) / 2;
    return {x, y, x + w, y + h};
}

std::vector<ui::Rect> GridTiles(const ui::Rect& stage, size_t count) {
    const size_t columns = GridColumns(count);
    const size_t rows = (count + columns - 1) / columns;
    const double cellWidth =
        (stage.Width() - kGap * static_cast<double>(columns - 1)) / static_cast<double>(columns);
    const double cellHeight =
        (stage.Height() - kGap * static_cast<double>(rows - 1)) / static_cast<double>(rows);
    // Example: an 800 by 450 stage with 5 people gives cells of about 261 by 221, so each 16:9
    // tile is 261 by 147, centred vertically; cells of 24 pixels or less give no tiles at all.
    if (cellWidth <= kSmallestCell || cellHeight <= kSmallestCell)
        return {};
    std::vector<ui::Rect> tiles;
    for (size_t i = 0; i < count; ++i) {
        const double column = static_cast<double>(i % columns);
        const double row = static_cast<double>(i / columns);
        tiles.push_back(FitTile(stage.left + column * (cellWidth + kGap),
                                stage.top + row * (cellHeight + kGap), cellWidth, cellHeight));
    }
    return tiles;
}

std::vector<ui::Rect> FilmstripTiles(const ui::Rect& stage, double stripHeight, size_t count) {
    if (stripHeight <= 0)
        return {};
    const double w = stripHeight * kTileAspect;
    const double per = w + kGap;
    // Adding one gap to the width counts n tiles and n - 1 gaps: a 500-wide stage with a 90-high
    // strip has 160-wide tiles, so floor(508 / 168) = 3 fit, centred with 2 pixels spare on each
    // side.
    const size_t fit = static_cast<size_t>(std::floor((stage.Width() + kGap) / per));
    const size_t n = std::min(count, fit);
    if (n == 0)
        return {};
    const double used = static_cast<double>(n) * w + static_cast<double>(n - 1) * kGap;
    const double x0 = stage.left + std::max(0.0, (stage.Width() - used) / 2);
    std::vector<ui::Rect> tiles;
    for (size_t i = 0; i < n; ++i) {
        const double x = x0 + static_cast<double>(i) * per;
        tiles.push_back({x, stage.bottom - stripHeight, x + w, stage.bottom});
    }
    return tiles;
}

}  // namespace

MeetingRoomLayout ComputeMeetingRoomLayout(const ui::Rect& bounds, bool hostSide, bool hasPresenter,
                                           size_t count) {
    const double L = bounds.left;
    const double T = bounds.top;
    const double R = bounds.right;
    const double B = bounds.bottom;
    MeetingRoomLayout room;

    room.mic = {L + 8, B - 37, L + 120, B - 7};
    room.camera = {L + 128, B - 37, L + 248, B - 7};
    if (hostSide)
        room.present = {L + 256, B - 37, L + 424, B - 7};
    else
        room.leave = {R - 128, B - 37, R - 8, B - 7};

    const double t = T + 8;
    double b = B - 52;
    // The stage is kept at least 60 pixels tall even when that runs past the buttons.
    if (b - t < 60)
        b = t + 60;

    double stageRight = R - 8;
    // The chat rail appears only when the room's inner width exceeds 528, which leaves the stage
    // more than 280 pixels wide.
    if ((R - 8) - (L + 8) > kNarrowestWithChat) {
        room.chatRail = {R - 8 - kChatRailWidth, t, R - 8, b};
        room.chatLog = {R - 238, T + 36, R - 18, b - 44};
        room.chatEdit = {R - 238, b - 36, R - 18, b - 10};
        stageRight = R - 256;
    }
    const double stageTop = hostSide || hasPresenter ? t : T + kHintLineBottom + 4;
    const ui::Rect stage{L + 8, stageTop, stageRight, b};

    if (hasPresenter) {
        // The strip takes 28% of the stage height but never more than 120, and the presentation
        // fills the rest above it.
        const double strip = std::min(0.28 * (b - t), 120.0);
        room.presentation = {stage.left, t, stageRight, b - strip - kGap};
        if (count > 0)
            room.tiles = FilmstripTiles(stage, strip, count);
        // When not everyone fits, the last strip tile becomes the +N tile instead; a strip that
        // fits nobody gets no +N tile.
        if (room.tiles.size() < count && !room.tiles.empty()) {
            room.more = room.tiles.back();
            room.tiles.pop_back();
        }
    } else if (count > 0) {
        room.tiles = GridTiles(stage, count);
    }
    return room;
}

}  // namespace velmor::app
