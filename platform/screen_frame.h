#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixel_region.h"

namespace velmor::platform {

// A block of pixel bytes, left uninitialised on allocation: every producer writes all
// of it before anyone reads it, or, handed a buffer back from its pool, brings up to
// date what changed since the picture its content tag names.
class PixelBuffer {
  public:
    explicit PixelBuffer(std::size_t size) : bytes_(new uint8_t[size]), size_(size) {}
    uint8_t* Data() { return bytes_.get(); }
    const uint8_t* Data() const { return bytes_.get(); }
    std::size_t Size() const { return size_; }
    // Which picture of its producer the buffer holds; 0, as allocated, for none. Only
    // the producer that holds the buffer alone reads or sets it.
    uint64_t ContentTag() const { return contentTag_; }
    void SetContentTag(uint64_t tag) { contentTag_ = tag; }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_;
    uint64_t contentTag_ = 0;
};

// One captured picture of the captured rectangle: BGRA pixels with alpha 0xFF, rows of
// `stride` bytes, top row first. The pixels are shared and never change once the
// frame is delivered, so a frame may be copied and kept on any thread.
struct ScreenFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    // Where the captured rectangle's top-left corner lies on the desktop.
    int32_t originX = 0;
    int32_t originY = 0;
    std::shared_ptr<const PixelBuffer> pixels;
    // What changed since the previous frame of the same capture; the whole frame for
    // the first frame and after a size change.
    PixelRegion changed;
    // Steady-clock microseconds when the pixels were read.
    uint64_t captureTimeUs = 0;

    const uint8_t* Data() const { return pixels ? pixels->Data() : nullptr; }
    const uint8_t* Row(int32_t y) const { return Data() + static_cast<std::size_t>(y) * stride; }
};

// Hands out pixel buffers for new frames, reusing a buffer once no frame refers to it
// any more, so steady capture allocates nothing.
class PixelBufferPool {
  public:
    // A buffer of `size` bytes that nobody else holds: of the free ones, the one whose
    // content tag is highest (the newest picture, for a producer that numbers them), else
    // a new one with tag 0. Its contents are what its tag says.
    std::shared_ptr<PixelBuffer> Acquire(std::size_t size);

  private:
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

}  // namespace velmor::platform
