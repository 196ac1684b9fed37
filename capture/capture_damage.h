#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "capture/damage_rect.h"
#include "platform/pixel_region.h"

namespace velmor {

// What changed on screen between the captured pictures, as the tile encoder is to learn
// it: the frame intake compares each picture with its reference picture (the previous
// one), publishes the tiles that differ and brings the reference up to date; the
// encoder takes what was published once a frame. Where the screen source reported what
// changed, only the tiles of its report are compared. Too much unclaimed damage, a
// picture of another size and a reset all count as the whole frame.
//
// Threads and locks: FindAndPublish on the capture queue under the session's
// depositMutex_ (it alone touches the reference picture); Publish and MarkWholeFrame
// from any thread; Take on the encode thread. The published damage is under mutex_, a
// leaf held only inside these calls.
class CaptureDamage {
  public:
    // Compares a picture of `width` x `height` (a grid of `columns` x `rows` tiles) with
    // the reference and publishes the tiles that differ, in row-major order. `changed`,
    // the screen source's report of what changed since its previous picture, limits the
    // comparison to the tiles it touches; without one every tile is compared.
    void FindAndPublish(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                        uint32_t height, uint32_t columns, uint32_t rows,
                        const platform::PixelRegion* changed = nullptr);
    void Publish(std::span<const DamageRect> rects);
    // Drops the published rectangles: the whole frame is damaged.
    void MarkWholeFrame();
    // Hands the published rectangles to `rects` (emptied first); true when the whole
    // frame is damaged instead. Either way nothing stays published. `reportedByScreen`,
    // when given, tells whether every picture compared since the last take came with the
    // screen source's report, so that tiles outside the rectangles need no second look.
    bool Take(std::vector<DamageRect>& rects, bool* reportedByScreen = nullptr);

  private:
    void CompareWholePicture(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                             uint32_t height, uint32_t columns, uint32_t rows,
                             std::vector<DamageRect>& damage);
    // The tiles `changed` touches, one flag per tile; false when they are so many that
    // comparing the whole picture is cheaper.
    static bool TilesToCompare(const platform::PixelRegion& changed, uint32_t width,
                               uint32_t height, uint32_t columns, uint32_t rows,
                               std::vector<uint8_t>& tiles);
    void CompareTiles(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width, uint32_t height,
                      uint32_t columns, std::span<const uint8_t> tiles,
                      std::vector<DamageRect>& damage);

    std::mutex mutex_;
    std::vector<DamageRect> pending_;
    bool wholeFrame_ = true;
    bool unreported_ = true;
    // The last picture, row after row without padding.
    std::vector<uint8_t> reference_;
};

}  // namespace velmor
