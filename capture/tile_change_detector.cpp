#include "capture/tile_change_detector.h"

#include <algorithm>
#include <string>

#include "base/logger.h"
#include "capture/dirty_rect_tile_range.h"
#include "capture/per_tile_arrays.h"
#include "capture/tile_digest.h"
#include "capture/tile_pixel_checks.h"
#include "platform/clock.h"
#include "protocol/tile_frame_format.h"

namespace velmor {

namespace {

constexpr size_t kSampleTextLimit = 160;
constexpr uint32_t kReadbackFaultTiles = 32;
constexpr size_t kMotionTiles = 17;

// A grid tile's rectangle, clipped to the picture.
struct TileRect {
    uint32_t index, column, row, x, y, w, h;
};

TileRect RectOf(uint32_t index, const CaptureGeometry& grid) {
    const uint32_t column = index % grid.tileColumns;
    const uint32_t row = index / grid.tileColumns;
    const uint32_t x = column * kTileSize;
    const uint32_t y = row * kTileSize;
    return {index,
            column,
            row,
            x,
            y,
            std::min<uint32_t>(kTileSize, grid.width - x),
            std::min<uint32_t>(kTileSize, grid.height - y)};
}

void AppendSample(std::string& text, uint32_t column, uint32_t row) {
    if (text.size() < kSampleTextLimit) {
        text += std::to_string(column) + "," + std::to_string(row) + " ";
    }
}

}  // namespace

void TileChangeDetector::TakeDamage(CaptureDamage& damage, const CaptureGeometry& grid,
                                    uint64_t upToGeneration) {
    const size_t tiles = grid.Tiles();
    if (tiles == 0) {
        return;
    }
    std::vector<DamageRect> rects;
    bool reportedByScreen = false;
    const bool whole = damage.Take(rects, &reportedByScreen, upToGeneration);
    auditOwed_ = !reportedByScreen;
    if (suspect_.size() != tiles) {
        suspect_.assign(tiles, 1);
        return;
    }
    if (whole) {
        std::fill(suspect_.begin(), suspect_.end(), 1);
        return;
    }
    for (const DamageRect& rect : rects) {
        TileBox box;
        if (!DirtyRectToTileRange(
                static_cast<int32_t>(rect.left), static_cast<int32_t>(rect.top),
                static_cast<int32_t>(rect.right), static_cast<int32_t>(rect.bottom), kTileSize,
                static_cast<int32_t>(grid.tileColumns), static_cast<int32_t>(grid.tileRows),
                static_cast<int32_t>(grid.width), static_cast<int32_t>(grid.height), box)) {
            continue;
        }
        for (int32_t row = box.firstRow; row <= box.lastRow; ++row) {
            for (int32_t column = box.firstColumn; column <= box.lastColumn; ++column) {
                suspect_[grid.TileIndex(uint32_t(column), uint32_t(row))] = 1;
            }
        }
    }
}

bool TileChangeDetector::IsSuspect(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= suspect_.size()) {
        return true;
    }
    return suspect_[static_cast<size_t>(index)] != 0;
}

void TileChangeDetector::SetSuspect(int64_t index) {
    if (index >= 0 && static_cast<uint64_t>(index) < suspect_.size()) {
        suspect_[static_cast<size_t>(index)] = 1;
    }
}

void TileChangeDetector::ClearSuspect(int64_t index) {
    if (index >= 0 && static_cast<uint64_t>(index) < suspect_.size()) {
        suspect_[static_cast<size_t>(index)] = 0;
    }
}

// A run of changes continues when the tile changes again within two capture intervals of
// the stream profile (to the nearest interval). An X server delivers a picture only when
// something changed, so consecutive generations may lie seconds apart: counted in
// generations, two keystrokes would make a run and hand their tiles to the video plane.
uint16_t TileChangeDetector::NextStreak(uint32_t index, uint32_t generation,
                                        const Cadence& cadence) const {
    const uint32_t last = lastChangeGeneration_[index];
    if (last == 0) {
        return 1;
    }
    if (last == generation) {
        return changeStreak_[index];  // the same picture again
    }
    const int64_t interval = std::max<int64_t>(cadence.intervalNs, 1);
    const int64_t elapsed = std::max<int64_t>(cadence.timeNs - lastChangeTimeNs_[index], 0);
    const int64_t intervals = (elapsed + interval / 2) / interval;
    if (intervals > 2) {
        return 1;
    }
    return uint16_t(
        std::min<int64_t>(changeStreak_[index] + std::max<int64_t>(intervals, 1), 65535));
}

void TileChangeDetector::NoteChange(uint32_t index, uint32_t generation, const Cadence& cadence,
                                    const uint8_t* now, const uint8_t* shown, int stride, int w,
                                    int h) {
    const uint16_t streak = NextStreak(index, generation, cadence);
    // NextStreak answers 1 for a new run and the run as it stands for the same picture.
    const bool runGoesOn = streak > 1 && streak > changeStreak_[index];
    const TileLines lines = HashTileLines(now, stride, w, h);
    if (runGoesOn) {
        // Against the pixels of the run's last change, which may never have been sent.
        const LineMask change = DifferingLines(lines_[index], lines);
        if (ContinuesDrawing(change, drawn_[index])) {
            drawn_[index].rows |= change.rows;
            drawn_[index].columns |= change.columns;
        } else {
            drawn_[index] = change;
            changeStreak_[index] = streak;
        }
    } else {
        if (streak == 1) {
            // What this change drew over the tile as the last capture saw it. A tile left
            // waiting keeps an earlier change the viewer never saw; counted as drawn, its
            // lines would make the rest of a picture put in parts over it look like motion.
            // Only when the tile's pixels since its last change are unknown does the
            // viewer's copy stand in.
            if (linesKnown_[index] != 0) {
                drawn_[index] = DifferingLines(lines_[index], lines);
            } else {
                drawn_[index] =
                    shown != nullptr ? DifferingLines(shown, now, stride, w, h) : AllLines(w, h);
            }
        }
        changeStreak_[index] = streak;
    }
    lines_[index] = lines;
    linesKnown_[index] = 1;
    lastChangeGeneration_[index] = generation;
    lastChangeTimeNs_[index] = cadence.timeNs;
}

ChangedTiles TileChangeDetector::Find(const uint8_t* pixels, uint64_t generation,
                                      const Cadence& cadence, const CaptureGeometry& grid,
                                      const Reference& reference, const RefineBacklog& refine,
                                      uint64_t frameSequence) {
    ChangedTiles changed;
    changed.generation = generation == 0 ? 1 : generation;
    const size_t tiles = grid.Tiles();
    SizeToTileCount(changeStreak_, tiles);
    SizeToTileCount(lastChangeGeneration_, tiles);
    SizeToTileCount(lastChangeTimeNs_, tiles);
    SizeToTileCount(waitingDigest_, tiles);
    SizeToTileCount(lines_, tiles);
    SizeToTileCount(linesKnown_, tiles);
    SizeToTileCount(drawn_, tiles);
    approximated_.FitToGrid(tiles);
    std::vector<uint32_t> waiting;
    const std::span<const uint8_t> valid = reference.validTiles;
    const int stride = static_cast<int>(grid.width * 4);
    const uint32_t g = static_cast<uint32_t>(changed.generation);
    uint32_t audited = 0;
    uint32_t mismatches = 0;
    std::string auditSample;

    for (uint32_t index = 0; index < tiles; ++index) {
        const TileRect t = RectOf(index, grid);
        const size_t offset = (size_t(t.y) * grid.width + t.x) * 4;
        const uint8_t* now = pixels + offset;
        auto differs = [&] {
            return !reference.usable ||
                   SimdTileDiffersRgb(now, reference.pixels + offset, stride, int(t.w), int(t.h));
        };
        bool changedTile = false;
        // Unchanged since an approximate coding: the viewer's copy is only near it.
        bool approximatedPair = false;
        if (IsSuspect(index)) {
            const bool differing = differs();
            approximatedPair =
                differing && reference.usable &&
                approximated_.Unchanged(index, {now, stride, reference.pixels + offset, stride,
                                                int(t.w) * 4, int(t.h)});
            changedTile = differing && !approximatedPair;
        } else if (auditOwed_ && valid[index] == 1 && reference.usable &&
                   !refine.IsDegraded(index)) {
            ++audited;
            if (differs()) {
                // The damage report missed this change.
                SetSuspect(index);
                ++mismatches;
                AppendSample(auditSample, t.column, t.row);
                changedTile = true;
            }
        }
        if (!changedTile) {
            if (IsSuspect(index) && !approximatedPair) {
                // Drawn back to the viewer's copy: no longer its last change. A tile that
                // still shows the pixels an approximate coding took keeps their lines: its
                // copy differs from them in every line, and a picture then put over it in
                // parts would look as if its first part drew them all.
                linesKnown_[index] = 0;
            }
            ClearSuspect(index);
            waitingDigest_[index] = 0;
            continue;
        }
        if (waitingDigest_[index] != 0 &&
            DigestTileRows(now, stride, int(t.w) * 4, int(t.h)) == waitingDigest_[index]) {
            waiting.push_back(index);
            continue;
        }
        waitingDigest_[index] = 0;
        changed.tiles.push_back(index);
        NoteChange(index, g, cadence, now, reference.usable ? reference.pixels + offset : nullptr,
                   stride, int(t.w), int(t.h));
        const size_t ordinal = changed.tiles.size() - 1;
        if (ordinal % 8 == 0) {
            ++changed.edgeTilesTested;
            changed.edgeTilesSharp += TileHasSharpEdges(now, stride, int(t.w), int(t.h)) ? 1 : 0;
        }
        if (ordinal % 128 == 0) {
            AppendSample(changed.denseSample, t.column, t.row);
        }
    }
    changed.votingTiles = static_cast<uint32_t>(changed.tiles.size());

    auto logger = common::Logger::GetCoreLogger();
    if (mismatches != 0) {
        logger->info("[REFRESH-AUDIT] frame={} checked={} mismatchEnqueued={} samples={}",
                     frameSequence, audited, mismatches, auditSample);
    }
    if (changed.tiles.size() >= kMotionTiles) {
        lastMotionTime_ = platform::SteadyNowNs();
    }

    uint32_t flippedToZero = 0;
    for (const uint32_t index : changed.tiles) {
        const TileRect t = RectOf(index, grid);
        const size_t offset = (size_t(t.y) * grid.width + t.x) * 4;
        if (valid[index] == 1 && reference.usable &&
            TileAllZero(pixels + offset, stride, int(t.w), int(t.h)) &&
            TileHasColour(reference.pixels + offset, stride, int(t.w), int(t.h))) {
            ++flippedToZero;
        }
    }
    changed.tiles.insert(changed.tiles.end(), waiting.begin(), waiting.end());
    if (flippedToZero >= kReadbackFaultTiles) {
        logger->warn(
            "HostCaptureSession: {} tiles flipped to all-zero against non-black references in "
            "one frame -- treating as a readback fault; those tiles stay suspect and ride the "
            "video plane instead of shipping black.",
            flippedToZero);
        changed.readbackFault = true;
    }
    return changed;
}

void TileChangeDetector::NoteLeft(std::span<const uint32_t> tiles, size_t firstLeft,
                                  const uint8_t* picture, const CaptureGeometry& grid) {
    SizeToTileCount(waitingDigest_, grid.Tiles());
    const int stride = static_cast<int>(grid.width * 4);
    for (size_t position = 0; position < tiles.size(); ++position) {
        const uint32_t index = tiles[position];
        if (index >= waitingDigest_.size()) {
            continue;
        }
        if (position < firstLeft) {
            waitingDigest_[index] = 0;
            continue;
        }
        const TileRect t = RectOf(index, grid);
        waitingDigest_[index] = DigestTileRows(picture + (size_t(t.y) * grid.width + t.x) * 4,
                                               stride, int(t.w) * 4, int(t.h));
    }
}

void TileChangeDetector::Vote(ChangedTiles& changed, uint32_t totalTiles,
                              int32_t refinePendingTiles) {
    FrameChangeFacts facts;
    facts.dirtyTiles = changed.votingTiles;
    facts.totalTiles = totalTiles;
    facts.edgeTilesTested = changed.edgeTilesTested;
    facts.edgeTilesSharp = changed.edgeTilesSharp;
    facts.refinePendingTiles = refinePendingTiles;
    facts.denseSample = changed.denseSample;
    CastFrameVotes(runs_, facts);

    std::vector<uint8_t> seen(totalTiles, 0);
    std::erase_if(changed.tiles, [&](uint32_t index) { return seen[index]++ != 0; });
}

}  // namespace velmor
