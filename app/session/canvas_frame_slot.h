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
// session is accepted) or any more (its tab was closed). Holds one pending picture and
// takes no other until the canvas took it: a canvas that paints slower than pictures
// come (a machine short of CPU) costs no copy of a picture it would never show, and the
// producer offers its newest once the slot is free. At most one wake-up is outstanding.
class CanvasFrameSlot {
  public:
    // Any thread. Copies the picture once and wakes the canvas; false, copying nothing,
    // while the last picture waits untaken. An empty picture is ignored.
    bool Offer(const uint8_t* pixels, uint32_t width, uint32_t height);
    // Main thread: the pending picture, leaving the slot free for the next offer.
    std::optional<CanvasPicture> Take();
    // Main thread: gives back a picture no longer shown so its memory is reused.
    void Recycle(CanvasPicture picture);
    // Main thread: how to wake the canvas (empty to stop). When a picture is already
    // waiting the wake-up is asked for at once.
    void SetWake(std::function<void()> wake);

  private:
    mutable std::mutex mutex_;
    std::optional<CanvasPicture> pending_;
    CanvasPicture spare_;
    bool wakeDue_ = false;
    std::function<void()> wake_;
};

}  // namespace velmor::app
