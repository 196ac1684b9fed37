#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace velmor::codec {

// libvpx's VP8 decoder turning each frame into B, G, R, A pixels with alpha 255
// through libyuv's full-range J420ToARGB. Not thread-safe.
class Vp8VideoDecoder {
  public:
    Vp8VideoDecoder();
    ~Vp8VideoDecoder();
    Vp8VideoDecoder(const Vp8VideoDecoder&) = delete;
    Vp8VideoDecoder& operator=(const Vp8VideoDecoder&) = delete;

    // threads: 0 means DefaultCodecThreads(); more than 8 become 8.
    common::Result<void> Initialize(int width, int height, int threads);
    // Decodes one frame into `out` (stride bytes per row, `height` rows). The decoded
    // picture must have exactly width x height pixels: a stream whose picture size
    // differs from what its sender announced is refused rather than read past its
    // planes or left half drawn.
    common::Result<void> DecodeToRgba(const uint8_t* data, size_t length, uint8_t* out, int stride,
                                      int width, int height);
    void Reset();
    // The thread count in force after Initialize.
    int Threads() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::codec
