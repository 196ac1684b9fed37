/*
 * Keeps an unpadded copy of the last captured picture and turns each new picture into tile-sized
 * damage rectangles tagged with its capture generation. FindAndPublish either compares only the
 * tiles the screen's report touches or scans the whole picture. Each comparison copies the
 * differing rows into the reference, so the next picture is compared against this one. Publish and
 * MarkWholeFrame feed a pending list under mutex_, and Take drains it up to a generation, leaving
 * newer damage for a later take. A list that would overflow, or a picture of a new size, becomes a
 * whole-frame flag instead.
 */
#include "capture/capture_damage.h"

#include <algorithm>
#include <cstring>

#include "capture/dirty_rect_tile_range.h"
#include "protocol/tile_frame_format.h"

namespace velmor {

namespace {

constexpr uint32_t kTileEdge = kTileSize;
// Cap on rectangles waiting for a take. For example, 4000 pending plus 100 newly published would
// pass it, so Publish drops them all and marks the whole frame.
constexpr size_t kMaxPendingRects = 4096;

}  // namespace

void CaptureDamage::FindAndPublish(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                                   uint32_t height, uint32_t columns, uint32_t rows,
                                   const platform::PixelRegion* changed, uint64_t generation) {
    const uint32_t w = width;
    const uint32_t h = height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const size_t pictureBytes = rowBytes * h;
    // A picture of a new size cannot be compared, and neither can the first picture, since the
    // reference starts empty. The reference is rebuilt row by row from the padded source and the
    // whole frame is marked.
    if (reference_.size() != pictureBytes) {
        reference_.assign(pictureBytes, 0);
        MarkWholeFrame(generation);
        for (uint32_t y = 0; y < h; ++y) {
            std::memcpy(reference_.data() + y * rowBytes, pixels + y * bytesPerRow, rowBytes);
        }
        return;
    }
    // Reached only when the size is unchanged; an empty picture has no rows to compare and
    // publishes nothing.
    if (w == 0 || h == 0) {
        return;
    }
    // At least one column and one row, so the tile flags and the per-column row array are never
    // empty.
    columns = std::max<uint32_t>(columns, 1);
    rows = std::max<uint32_t>(rows, 1);
    std::vector<DamageRect> damage;
    std::vector<uint8_t> tiles;
    // Without a report, or when the report touches more than a third of the tiles, every tile is
    // compared instead.
    const bool reported =
        changed != nullptr && TilesToCompare(*changed, w, h, columns, rows, tiles);
    if (reported) {
        CompareTiles(pixels, bytesPerRow, w, h, columns, tiles, damage);
    } else {
        CompareWholePicture(pixels, bytesPerRow, w, h, columns, rows, damage);
    }
    Publish(damage, generation);
    // A picture compared without a report may hold changes outside the rectangles, so Take tells
    // the encoder to look beyond them until a take covers this generation. The max keeps the
    // newest generation that stands unreported.
    if (changed == nullptr) {
        MutexLock lock(mutex_);
        unreported_ = true;
        unreportedGeneration_ = std::max(unreportedGeneration_, generation);
    }
}

bool CaptureDamage::TilesToCompare(const platform::PixelRegion& changed, uint32_t width,
                                   uint32_t height, uint32_t columns, uint32_t rows,
                                   std::vector<uint8_t>& tiles) {
    // One flag per tile in row-major order; marked counts distinct tiles, so overlapping
    // rectangles are not counted twice.
    tiles.assign(size_t{columns} * rows, 0);
    // Example: a 12 x 8 grid has 96 tiles. Up to 32 marked tiles are compared one by one, and 33
    // send the caller to the whole-picture scan. A report with no rectangles marks none and
    // returns true, so nothing is compared.
    size_t marked = 0;
    for (const platform::PixelRect& rect : changed.Rects()) {
        TileBox box;
        if (!DirtyRectToTileRange(rect.left, rect.top, rect.right, rect.bottom,
                                  static_cast<int32_t>(kTileEdge), static_cast<int32_t>(columns),
                                  static_cast<int32_t>(rows), static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), box)) {
            // A rectangle the helper rejects adds no tiles.
            continue;
        }
        for (int32_t row = box.firstRow; row <= box.lastRow; ++row) {
            for (int32_t column = box.firstColumn; column <= box.lastColumn; ++column) {
                uint8_t& tile = tiles[size_t(row) * columns + size_t(column)];
                marked += tile == 0 ? 1 : 0;
                tile = 1;
            }
        }
    }
    // Row by row the whole picture costs about what a third of its tiles cost one by one.
    return marked * 3 <= tiles.size();
}

void CaptureDamage::CompareTiles(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                                 uint32_t height, uint32_t columns, std::span<const uint8_t> tiles,
                                 std::vector<DamageRect>& damage) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (size_t index = 0; index < tiles.size(); ++index) {
        if (tiles[index] == 0) {
            continue;
        }
        const uint32_t x0 = static_cast<uint32_t>(index % columns) * kTileEdge;
        const uint32_t y0 = static_cast<uint32_t>(index / columns) * kTileEdge;
        // The last column is cut to the picture: with 32-pixel tiles and a width of 100, column 3
        // starts at 96 and compares 16 bytes a row.
        const size_t tileBytes = static_cast<size_t>(std::min(kTileEdge, width - x0)) * 4;
        const uint32_t th = std::min(kTileEdge, height - y0);
        uint32_t first = 0;
        // Rows are compared from the top until one differs. Rows above it already match the
        // reference, so only rows from first down are copied.
        while (first < th &&
               std::memcmp(pixels + (y0 + first) * bytesPerRow + x0 * 4,
                           reference_.data() + (y0 + first) * rowBytes + x0 * 4, tileBytes) == 0) {
            ++first;
        }
        if (first == th) {
            continue;
        }
        // The damage covers the whole tile, not just the rows from first down.
        damage.push_back(
            {x0, y0, x0 + static_cast<int64_t>(tileBytes / 4), y0 + static_cast<int64_t>(th)});
        for (uint32_t i = first; i < th; ++i) {
            std::memcpy(reference_.data() + (y0 + i) * rowBytes + x0 * 4,
                        pixels + (y0 + i) * bytesPerRow + x0 * 4, tileBytes);
        }
    }
}

void CaptureDamage::CompareWholePicture(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                                        uint32_t height, uint32_t columns, uint32_t rows,
                                        std::vector<DamageRect>& damage) {
    const uint32_t w = width;
    const uint32_t h = height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // A whole pixel row is compared first, and only a row that differs is compared
    // tile by tile, which finds each tile's first differing row with far fewer
    // comparisons. Rows above that row already match, so bringing the reference up to
    // date only copies the differing tiles from there down.
    constexpr uint32_t kUnchanged = ~0u;
    // Holds each column's first differing row within the current tile row. kUnchanged never equals
    // a row index, because those stay below the tile edge.
    std::vector<uint32_t> firstDifferingRow(columns);
    for (uint32_t ty = 0; ty < rows; ++ty) {
        const uint32_t y0 = ty * kTileEdge;
        const uint32_t th = std::min(kTileEdge, h - y0);
        std::fill(firstDifferingRow.begin(), firstDifferingRow.end(), kUnchanged);
        uint32_t tilesLeft = columns;
        // tilesLeft counts columns still unchanged. Once every column has a differing row, the
        // remaining rows of this tile row need no comparison, since each tile is copied from its
        // first differing row anyway.
        for (uint32_t i = 0; i < th && tilesLeft > 0; ++i) {
            const uint8_t* captured = pixels + (y0 + i) * bytesPerRow;
            const uint8_t* reference = reference_.data() + (y0 + i) * rowBytes;
            if (std::memcmp(captured, reference, rowBytes) == 0) {
                continue;
            }
            for (uint32_t tx = 0; tx < columns; ++tx) {
                const uint32_t x0 = tx * kTileEdge;
                // A column already found differing is skipped, so it keeps its topmost differing
                // row.
                if (firstDifferingRow[tx] == kUnchanged &&
                    std::memcmp(captured + x0 * 4, reference + x0 * 4,
                                static_cast<size_t>(std::min(kTileEdge, w - x0)) * 4) != 0) {
                    firstDifferingRow[tx] = i;
                    --tilesLeft;
                }
            }
        }
        for (uint32_t tx = 0; tx < columns; ++tx) {
            if (firstDifferingRow[tx] == kUnchanged) {
                continue;
            }
            const uint32_t x0 = tx * kTileEdge;
            const uint32_t tw = std::min(kTileEdge, w - x0);
            damage.push_back(
                {x0, y0, x0 + static_cast<int64_t>(tw), y0 + static_cast<int64_t>(th)});
            for (uint32_t i = firstDifferingRow[tx]; i < th; ++i) {
                std::memcpy(reference_.data() + (y0 + i) * rowBytes + x0 * 4,
                            pixels + (y0 + i) * bytesPerRow + x0 * 4, static_cast<size_t>(tw) * 4);
            }
        }
    }
}

void CaptureDamage::Publish(std::span<const DamageRect> rects, uint64_t generation) {
    MutexLock lock(mutex_);
    // A pending whole frame that covers this generation already stands for this damage, so nothing
    // is queued.
    if (wholeFrame_ && generation <= wholeFrameGeneration_) {
        return;
    }
    // Past the cap the pending rectangles are dropped, and the whole frame stands for them at the
    // newest generation involved.
    if (pending_.size() + rects.size() > kMaxPendingRects) {
        wholeFrame_ = true;
        wholeFrameGeneration_ = std::max(wholeFrameGeneration_, generation);
        pending_.clear();
        return;
    }
    for (const DamageRect& rect : rects) {
        pending_.push_back({rect, generation});
    }
}

void CaptureDamage::MarkWholeFrame(uint64_t generation) {
    MutexLock lock(mutex_);
    wholeFrame_ = true;
    wholeFrameGeneration_ = std::max(wholeFrameGeneration_, generation);
    // Only rectangles the whole frame covers are dropped; those of newer pictures stay for a later
    // take.
    std::erase_if(pending_, [upTo = wholeFrameGeneration_](const Published& published) {
        return published.generation <= upTo;
    });
}

bool CaptureDamage::Take(std::vector<DamageRect>& rects, bool* reportedByScreen, uint64_t upTo) {
    rects.clear();
    MutexLock lock(mutex_);
    // A whole frame owed to a newer picture makes this take whole as well (the older
    // picture's own damage went into it) and stays owed to that picture.
    const bool whole = wholeFrame_;
    // Cleared only when the take reaches the whole frame's generation; kAnyGeneration (0) is
    // covered by every take.
    if (wholeFrame_ && wholeFrameGeneration_ <= upTo) {
        wholeFrame_ = false;
        wholeFrameGeneration_ = kAnyGeneration;
    }
    // Read before the flag below is cleared, so a take covering a picture compared without a
    // report still reports false.
    if (reportedByScreen != nullptr) {
        *reportedByScreen = !unreported_;
    }
    if (unreported_ && unreportedGeneration_ <= upTo) {
        unreported_ = false;
        unreportedGeneration_ = kAnyGeneration;
    }
    // Erased in place, so the pending list keeps its room from frame to frame.
    std::erase_if(pending_, [&rects, upTo](const Published& published) {
        if (published.generation > upTo) {
            return false;
        }
        rects.push_back(published.rect);
        return true;
    });
    return whole;
}

}  // namespace velmor
