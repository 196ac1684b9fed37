/*
 * MemoryScreen holds the scripted display state and, while a source runs, a shared FrameDelivery.
 * MemoryScreenSource is a friend of MemoryScreen and reads that state under the screen's mutex.
 * Start creates the delivery and publishes it on the screen, after which Show and EndStream push
 * into it; Stop unpublishes it and closes it. A failure set by FailNextStart is used up by a
 * single Start.
 */
#include "platform/memory/screen_source_memory.h"

#include <cstring>

namespace velmor::platform {

void MemoryScreen::SetMainDisplay(DisplayGeometry display) {
    std::lock_guard lock(mutex_);
    display_ = display;
}

void MemoryScreen::SetReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
}

void MemoryScreen::FailNextStart(std::string message, common::ErrorCode code) {
    std::lock_guard lock(mutex_);
    startFailure_ = std::move(message);
    startFailureCode_ = code;
}

bool MemoryScreen::Show(ScreenFrame frame) {
    std::lock_guard lock(mutex_);
    if (!delivery_ || !delivery_->HasRoom()) {
        return false;
    }
    // The origin is taken from the current display at show time, so frames follow a display moved
    // with SetMainDisplay.
    frame.originX = display_.x;
    frame.originY = display_.y;
    delivery_->Deliver(std::move(frame));
    return true;
}

bool MemoryScreen::EndStream(std::string reason) {
    std::lock_guard lock(mutex_);
    if (!delivery_) {
        return false;
    }
    delivery_->ReportStopped(std::move(reason));
    return true;
}

// Drain runs without the screen's mutex held, so Show, EndStream and Stop stay callable meanwhile.
// The local shared_ptr keeps the delivery alive even if Stop resets the screen's pointer.
void MemoryScreen::WaitUntilHandled() {
    std::shared_ptr<FrameDelivery> delivery;
    {
        std::lock_guard lock(mutex_);
        delivery = delivery_;
    }
    if (delivery) {
        delivery->Drain();
    }
}

bool MemoryScreen::Streaming() const {
    std::lock_guard lock(mutex_);
    return delivery_ != nullptr;
}

int32_t MemoryScreen::StartCount() const {
    std::lock_guard lock(mutex_);
    return startCount_;
}

bool MemoryScreenSource::Reachable() {
    std::lock_guard lock(screen_->mutex_);
    return screen_->reachable_;
}

common::Result<DisplayGeometry> MemoryScreenSource::QueryCapturedDisplay() {
    std::lock_guard lock(screen_->mutex_);
    return screen_->display_;
}

common::Result<void> MemoryScreenSource::Start(const ScreenSourceOptions& options,
                                               ScreenSourceCallbacks callbacks) {
    std::lock_guard lock(screen_->mutex_);
    // A second Start on the same source fails until Stop has run.
    if (delivery_) {
        return common::Fail(common::ErrorCode::kNotInitialized, "capture already started");
    }
    if (!screen_->startFailure_.empty()) {
        // The moved-from string is cleared explicitly, so the failure fires once and the next
        // Start goes ahead.
        const std::string message = std::move(screen_->startFailure_);
        screen_->startFailure_.clear();
        return common::Fail(screen_->startFailureCode_, message, common::ErrorCategory::kPlatform);
    }
    delivery_ = std::make_shared<FrameDelivery>(options.queueDepth, std::move(callbacks));
    // If several sources share one screen, the latest Start replaces the screen's delivery.
    screen_->delivery_ = delivery_;
    ++screen_->startCount_;
    return {};
}

void MemoryScreenSource::Stop() {
    {
        std::lock_guard lock(screen_->mutex_);
        // The screen's pointer is cleared only if it still belongs to this source, so stopping an
        // older source does not detach a newer one.
        if (screen_->delivery_ == delivery_) {
            screen_->delivery_.reset();
        }
    }
    // Close runs outside the lock; once delivery_ is reset, a later Stop (including the one in the
    // destructor) does nothing.
    if (delivery_) {
        delivery_->Close();
        delivery_.reset();
    }
}

ScreenFrame MakeSolidFrame(int32_t width, int32_t height, uint32_t bgra, uint64_t captureTimeUs) {
    ScreenFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    auto pixels = std::make_shared<PixelBuffer>(static_cast<std::size_t>(frame.stride) * height);
    // Each pixel gets the four bytes of `bgra` in memory order. The loop stops on whole pixels
    // only.
    for (std::size_t i = 0; i + 4 <= pixels->Size(); i += 4) {
        std::memcpy(pixels->Data() + i, &bgra, 4);
    }
    frame.pixels = std::move(pixels);
    frame.changed = PixelRegion(PixelRect::FromSize(width, height));
    frame.captureTimeUs = captureTimeUs;
    return frame;
}

}  // namespace velmor::platform
