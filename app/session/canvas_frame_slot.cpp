/*
 * Passes pictures from any thread to the main thread through one mutex-guarded pending slot,
 * copying into a reused spare buffer. Offer fills and posts it, Take empties the slot and rearms
 * the wake-up, and Recycle hands a shown buffer back.
 */
#include "app/session/canvas_frame_slot.h"

#include <cstring>
#include <utility>

namespace velmor::app {

bool CanvasFrameSlot::Offer(const uint8_t* pixels, uint32_t width, uint32_t height) {
    if (!pixels || width == 0 || height == 0)
        return true;
    CanvasPicture picture;
    {
        std::lock_guard lock(mutex_);
        if (pending_)
            return false;
        picture = std::move(spare_);
    }
    // The copy runs outside the lock so the main thread never waits for it.
    const size_t bytes = size_t{width} * height * 4;
    picture.pixels.resize(bytes);
    std::memcpy(picture.pixels.data(), pixels, bytes);
    picture.width = width;
    picture.height = height;

    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(picture);
        if (!wakeDue_ && wake_) {
            wakeDue_ = true;
            wake = wake_;
        }
    }
    if (wake)
        wake();
    return true;
}

std::optional<CanvasPicture> CanvasFrameSlot::Take() {
    std::lock_guard lock(mutex_);
    wakeDue_ = false;
    return std::exchange(pending_, std::nullopt);
}

void CanvasFrameSlot::Recycle(CanvasPicture picture) {
    std::lock_guard lock(mutex_);
    // The larger buffer wins, so the spare grows to the biggest picture recycled, and copying a
    // picture no larger needs no new allocation.
    if (picture.pixels.capacity() > spare_.pixels.capacity())
        spare_ = std::move(picture);
}

void CanvasFrameSlot::SetWake(std::function<void()> wake) {
    std::function<void()> now;
    {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
        wakeDue_ = false;
        if (pending_ && wake_) {
            wakeDue_ = true;
            now = wake_;
        }
    }
    if (now)
        now();
}

}  // namespace velmor::app
