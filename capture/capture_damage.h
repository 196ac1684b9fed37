#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/thread_annotations.h"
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
// Damage is published before its picture reaches a slot, so the encoder may take damage
// while it still holds an older picture. Each publication carries its picture's capture
// generation, and a take names the generation of the picture it will compare: damage of
// a newer picture stays published for a later take. Otherwise the encoder would compare
// the older picture, find no change and forget the tiles, and with the screen's report
// nothing would look at them again.
//
// Threads and locks: FindAndPublish on the capture queue under the session's
// depositMutex_ (it alone touches the reference picture); Publish and MarkWholeFrame
// from any thread; Take on the encode thread. The published damage is under mutex_, a
// leaf held only inside these calls.
class CaptureDamage {
  public:
    // Stands for damage that belongs to whatever picture is taken next.
    static constexpr uint64_t kAnyGeneration = 0;
    static constexpr uint64_t kEveryGeneration = UINT64_MAX;

    // Compares a picture of `width` x `height` (a grid of `columns` x `rows` tiles) with
    // the reference and publishes the tiles that differ, in row-major order, as damage of
    // capture generation `generation`. `changed`, the screen source's report of what
    // changed since its previous picture, limits the comparison to the tiles it touches;
    // without one every tile is compared.
    void FindAndPublish(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width,
                        uint32_t height, uint32_t columns, uint32_t rows,
                        const platform::PixelRegion* changed = nullptr,
                        uint64_t generation = kAnyGeneration);
    void Publish(std::span<const DamageRect> rects, uint64_t generation = kAnyGeneration);
    // Drops the published rectangles up to `generation`: the whole frame is damaged.
    void MarkWholeFrame(uint64_t generation = kAnyGeneration);
    // Hands the rectangles published for pictures up to `upTo` to `rects` (emptied
    // first); true when the whole frame is damaged instead. What belongs to newer
    // pictures stays published. `reportedByScreen`, when given, tells whether every
    // picture compared since the last take came with the screen source's report, so that
    // tiles outside the rectangles need no second look.
    bool Take(std::vector<DamageRect>& rects, bool* reportedByScreen = nullptr,
              uint64_t upTo = kEveryGeneration);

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

    struct Published {
        DamageRect rect;
        uint64_t generation = kAnyGeneration;
    };

    Mutex mutex_;
    std::vector<Published> pending_ GUARDED_BY(mutex_);
    // The whole frame, and a picture compared without the screen's report, each with the
    // newest generation they stand for.
    bool wholeFrame_ GUARDED_BY(mutex_) = true;
    uint64_t wholeFrameGeneration_ GUARDED_BY(mutex_) = kAnyGeneration;
    bool unreported_ GUARDED_BY(mutex_) = true;
    uint64_t unreportedGeneration_ GUARDED_BY(mutex_) = kAnyGeneration;
    // The last picture, row after row without padding.
    std::vector<uint8_t> reference_;
};

}  // namespace velmor
