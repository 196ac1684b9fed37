#include "platform/screen_frame.h"

#include <algorithm>

namespace velmor::platform {
namespace {
// Frames a consumer may hold at once (queued, being deposited, waiting in its slots,
// kept as the latest) before the pool grows past what steady capture needs.
constexpr std::size_t kMaxPooledBuffers = 8;
}  // namespace

std::shared_ptr<PixelBuffer> PixelBufferPool::Acquire(std::size_t size) {
    // A buffer whose only owner is the pool cannot gain a new owner behind our back:
    // every other reference was a copy of one that is now gone.
    std::erase_if(buffers_, [size](const std::shared_ptr<PixelBuffer>& buffer) {
        return buffer.use_count() == 1 && buffer->Size() != size;
    });
    std::shared_ptr<PixelBuffer> newest;
    for (const auto& buffer : buffers_) {
        if (buffer.use_count() == 1 && (!newest || buffer->ContentTag() > newest->ContentTag())) {
            newest = buffer;
        }
    }
    if (newest) {
        return newest;
    }
    auto buffer = std::make_shared<PixelBuffer>(size);
    if (buffers_.size() < kMaxPooledBuffers) {
        buffers_.push_back(buffer);
    }
    return buffer;
}

}  // namespace velmor::platform
