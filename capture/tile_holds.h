#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/time_units.h"
#include "platform/wake_signal.h"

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

    // Tile pass number `pass` saw tile `index` as one `opaqueColour`: true once the colour
    // has lasted. A tile not seen as one colour by the last three passes starts over.
    // Passes, not capture generations: a pass takes the newest picture, so a viewer that
    // reads slowly makes the encoder skip most pictures, and a held tile, which every pass
    // looks at again, would start over for ever. While it is held, HoldEndMs says when its
    // hold ends.
    bool SolidLasted(uint32_t index, uint32_t opaqueColour, uint32_t pass, int64_t nowMs);
    // The refine wave saw it so; the wave revisits a tile only while it is owed, so no
    // gap between passes restarts the hold.
    bool SolidLastedForRefine(uint32_t index, uint32_t opaqueColour, int64_t nowMs);

    // Steady ms when the tile's present colour will have lasted.
    int64_t HoldEndMs(uint32_t index) const;

    void NoteLentToVideo(uint32_t index, int64_t nowMs) { lentAt_[index] = nowMs; }
    // Lent less than 800 ms ago.
    bool RecentlyLentToVideo(uint32_t index, int64_t nowMs) const;

  private:
    bool Lasted(uint32_t index, int64_t nowMs) const;

    std::vector<int64_t> solidSince_;  // steady ms
    std::vector<uint32_t> solidPass_;
    std::vector<uint32_t> solidColour_;
    std::vector<int64_t> lentAt_;  // steady ms, 0 = never
};

// When the earliest hold of a tile ends. A still screen brings no picture then, so the
// capture loop sleeps until that moment and deposits the last picture again: the tile
// leaves as its hold ends instead of with the next refinement deposit, up to two of
// those later.
//
// Threads: the encode thread sets the end while it holds a tile (each frame that still
// holds it sets it again, so an end kept for an earlier tile loses nothing later); the
// capture loop waits for it and takes it. Atomic, with a wake signal; no lock of its own
// is held while calling out.
class HoldEndAlarm {
  public:
    // Keeps the earliest end (steady ms) and wakes the loop when it moved earlier.
    void RingNoLaterThan(int64_t endMs);
    // The end to wait for, 0 for none.
    int64_t NextMs() const { return endMs_.load(); }
    // True once for an end that `nowMs` has reached; it is then forgotten.
    bool TakeDue(int64_t nowMs);
    // Wakes the waiter to look at its own stop condition.
    void Wake() { wake_.Notify(); }
    // Waits on the process clock until `deadlineNs` or an end before it, whichever
    // comes first, or until `stop()` holds.
    template <typename Stop>
    void WaitUntil(int64_t deadlineNs, Stop stop) const {
        for (;;) {
            const int64_t end = endMs_.load();
            const int64_t target =
                end != 0 && end * kNsPerMs < deadlineNs ? end * kNsPerMs : deadlineNs;
            if (!wake_.WaitUntil(target, [&] { return stop() || endMs_.load() != end; }) ||
                stop()) {
                return;
            }
        }
    }

  private:
    std::atomic<int64_t> endMs_{0};
    platform::WakeSignal wake_;
};

}  // namespace velmor
