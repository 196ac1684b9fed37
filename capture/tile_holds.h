#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {

// What the tile coding holds back, per tile: a tile of one colour is sent as a solid
// record only once that colour has lasted (a colour seen for one picture is often a
// window half drawn), and a tile just lent to the video plane is not taken back by the
// refine wave until the video has had time to show it.
//
// Thread and lock: the encode thread, under the session's slotMutex_.
class TileHolds {
  public:
    // A grid of another size starts over with nothing held.
    void FitToGrid(size_t tiles);

    // The tile pass saw tile `index` as one `opaqueColour` in the picture of capture
    // generation `generation`: true once the colour has lasted. A tile that was not one
    // colour for the last three generations starts over.
    bool SolidLasted(uint32_t index, uint32_t opaqueColour, uint32_t generation, int64_t nowMs);
    // The refine wave saw it so; the wave revisits a tile only while it is owed, so no
    // generation gap restarts the hold.
    bool SolidLastedForRefine(uint32_t index, uint32_t opaqueColour, int64_t nowMs);

    void NoteLentToVideo(uint32_t index, int64_t nowMs) { lentAt_[index] = nowMs; }
    // Lent less than 800 ms ago.
    bool RecentlyLentToVideo(uint32_t index, int64_t nowMs) const;

  private:
    bool Lasted(uint32_t index, int64_t nowMs) const;

    std::vector<int64_t> solidSince_;  // steady ms
    std::vector<uint32_t> solidGeneration_;
    std::vector<uint32_t> solidColour_;
    std::vector<int64_t> lentAt_;  // steady ms, 0 = never
};

}  // namespace velmor
