#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor::app {

// One picture in packed BGRA rows of width x 4 bytes.
struct CanvasPicture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Where a session's present sink leaves pictures for its canvas. The sink owns a
// shared slot, never the widget: the widget may not exist yet (it is made when the
// session is accepted) or any more (its tab was closed). Holds one pending picture; a
// newer one replaces it (counted as superseded). At most one wake-up is outstanding:
// the producer asks for one only when the slot was empty and no wake-up is due.
class CanvasFrameSlot {
  public:
    // Any thread. Copies the picture once; nothing for an empty one.
    void Offer(const uint8_t* pixels, uint32_t width, uint32_t height);
    // Main thread: the newest picture, leaving the slot empty and the next offer free
    // to wake again.
    std::optional<CanvasPicture> Take();
    // Main thread: gives back a picture no longer shown so its memory is reused.
    void Recycle(CanvasPicture picture);
    // Main thread: how to wake the canvas (empty to stop). When a picture is already
    // waiting the wake-up is asked for at once.
    void SetWake(std::function<void()> wake);

    uint64_t Superseded() const;

  private:
    mutable std::mutex mutex_;
    std::optional<CanvasPicture> pending_;
    CanvasPicture spare_;
    bool wakeDue_ = false;
    uint64_t superseded_ = 0;
    std::function<void()> wake_;
};

}  // namespace velmor::app
