#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/approximated_tiles.h"
#include "capture/capture_damage.h"
#include "capture/capture_geometry.h"
#include "capture/refine_backlog.h"
#include "capture/tile_change_votes.h"
#include "capture/tile_frame_analysis.h"
#include "capture/tile_lines.h"

namespace velmor {

// Which tiles of a claimed picture changed against what the viewer shows: the suspect
// map (tiles the damage named, or whose send was refused), each tile's run of changes
// from generation to generation, and the frame votes over the runs of frames (dense,
// churning, moving content) with the time of the last frame of motion.
//
// Threads: the encode thread, under the caller's slotMutex_; the plane ownership ledger
// sets tiles suspect from the upstream readers, under the same lock. The broadcast
// engine's encode loop reads the runs between frames, on the encode thread.
// Lock: the caller's slotMutex_; the detector takes none of its own.
class TileChangeDetector {
  public:
    // What the picture is compared with: the encoder's reference of what the viewer shows
    // (usable only when it has the picture's size) and which of its tiles are valid.
    struct Reference {
        const uint8_t* pixels = nullptr;
        bool usable = false;
        std::span<const uint8_t> validTiles;
    };
    // When the picture reached the encoder (steady ns) and the capture interval of the
    // stream profile: the time base of a tile's run of changes.
    struct Cadence {
        int64_t timeNs = 0;
        int64_t intervalNs = 16'666'667;
    };

    // Takes the damage published since the last frame: the tiles it touches become
    // suspect; the whole frame, or a map of another size, makes every tile suspect. When
    // a picture came without the screen source's report of what changed, the next Find
    // also audits the tiles the damage did not name.
    // Only damage of pictures up to `upToGeneration` is taken.
    void TakeDamage(CaptureDamage& damage, const CaptureGeometry& grid,
                    uint64_t upToGeneration = CaptureDamage::kEveryGeneration);
    // A tile index outside the map counts as suspect.
    bool IsSuspect(int64_t index) const;
    void SetSuspect(int64_t index);
    void ClearSuspect(int64_t index);

    // The changed tiles of a picture of capture generation `generation`: a suspect tile
    // that differs from the reference (unless it is the pair an approximate coding left,
    // see NoteApproximated), and, when an audit is owed, a valid exact tile that
    // differs although no damage named it (it turns suspect). A tile that does not differ
    // stops being suspect.
    // A tile left waiting for a later frame (NoteLeft) that still shows the pixels it was
    // left with has not changed again: it keeps its run of changes, counts for none of
    // the frame's votes and goes after the fresh changes, so a small new change never
    // waits behind the remainder of a large one.
    // `frameSequence` only labels the log.
    ChangedTiles Find(const uint8_t* pixels, uint64_t generation, const Cadence& cadence,
                      const CaptureGeometry& grid, const Reference& reference,
                      const RefineBacklog& refine, uint64_t frameSequence);
    // The tile was just coded with an approximation that left `pixels.reference`.
    void NoteApproximated(uint32_t index, const ApproximatedTiles::TilePixels& pixels) {
        approximated_.Note(index, pixels);
    }
    // The frame had room for `tiles` up to `firstLeft`; the tiles from there on wait for
    // a later frame with the pixels of `picture` (a picture of `grid`'s size).
    void NoteLeft(std::span<const uint32_t> tiles, size_t firstLeft, const uint8_t* picture,
                  const CaptureGeometry& grid);
    // The last Find found the tile still waiting with the pixels it was left with.
    bool StillWaiting(uint32_t index) const {
        return index < waitingDigest_.size() && waitingDigest_[index] != 0;
    }
    // The frame's votes, then the changed tiles de-duplicated.
    void Vote(ChangedTiles& changed, uint32_t totalTiles, int32_t refinePendingTiles);

    const TileChangeRuns& Runs() const { return runs_; }
    // Capture intervals in a row in which the tile changed (1 = it changed in this picture
    // alone, or after a pause of more than two intervals). A change that touched only
    // lines the run's changes so far left alone (ContinuesDrawing) finishes a picture put
    // on screen in parts, which a capture may catch half drawn: the run does not grow.
    uint16_t Streak(uint32_t index) const { return changeStreak_[index]; }
    // When 17 or more tiles last changed in one frame (steady ns), 0 = never.
    int64_t LastMotionTime() const { return lastMotionTime_; }
    // A fresh viewer: the dense run starts over.
    void ForgetDenseRun() { runs_.denseRun = 0; }

  private:
    uint16_t NextStreak(uint32_t index, uint32_t generation, const Cadence& cadence) const;
    // Books a change of the `w` x `h` tile at `now` into its run; `shown`, what the viewer
    // holds of it (what a new run is measured against when the tile's lines are unknown),
    // or null when unknown.
    void NoteChange(uint32_t index, uint32_t generation, const Cadence& cadence, const uint8_t* now,
                    const uint8_t* shown, int stride, int w, int h);

    std::vector<uint8_t> suspect_;
    bool auditOwed_ = true;
    std::vector<uint16_t> changeStreak_;
    std::vector<uint32_t> lastChangeGeneration_;
    std::vector<int64_t> lastChangeTimeNs_;
    // Each tile's lines as its last change left them, and the lines its run's changes
    // have touched since the run began or last showed motion.
    std::vector<TileLines> lines_;
    // The tile still shows the pixels of its last change as far as damage tells (lines_
    // says what it shows); 0 once it was found back at the viewer's copy, or never changed.
    std::vector<uint8_t> linesKnown_;
    std::vector<LineMask> drawn_;
    ApproximatedTiles approximated_;
    // The digest of the pixels each tile was left waiting with; 0 = not waiting (a tile
    // whose digest happens to be 0 just counts as changed again).
    std::vector<uint64_t> waitingDigest_;
    TileChangeRuns runs_;
    int64_t lastMotionTime_ = 0;
};

}  // namespace velmor
