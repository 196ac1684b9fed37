/*
 * Hands captured frames and status events to the callbacks on a queue's worker thread, off the
 * capturing thread. At most queueDepth frames are queued or running at once; a frame arriving when
 * that many are pending is dropped. Close clears open_ before stopping the queue, so tasks still
 * queued skip their callbacks.
 */
#include "platform/frame_delivery.h"

namespace velmor::platform {

FrameDelivery::FrameDelivery(int32_t queueDepth, ScreenSourceCallbacks callbacks)
    : queueDepth_(queueDepth > 0 ? queueDepth : 1), callbacks_(std::move(callbacks)) {}

FrameDelivery::~FrameDelivery() {
    Close();
}

bool FrameDelivery::HasRoom() const {
    return inFlight_.load(std::memory_order_acquire) < queueDepth_;
}

void FrameDelivery::Deliver(ScreenFrame frame) {
    // When the queue is full, the newest frame is dropped rather than waited for.
    if (!HasRoom()) {
        return;
    }
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    const bool posted = queue_.Post([this, frame = std::move(frame)] {
        // The queue's worker is joined by Close, so `this` outlives every task.
        if (open_.load(std::memory_order_acquire) && callbacks_.onFrame) {
            callbacks_.onFrame(frame);
        }
        inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    });
    // A refused post never runs its task, so the count is given back here instead.
    if (!posted) {
        inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void FrameDelivery::ReportStopped(std::string reason) {
    // Only the first report is posted; later reasons are ignored.
    if (stopReported_.exchange(true)) {
        return;
    }
    queue_.Post([this, reason = std::move(reason)] {
        if (open_.load(std::memory_order_acquire) && callbacks_.onStopped) {
            callbacks_.onStopped(reason);
        }
    });
}

void FrameDelivery::ReportLayoutChanged() {
    queue_.Post([this] {
        if (open_.load(std::memory_order_acquire) && callbacks_.onLayoutChanged) {
            callbacks_.onLayoutChanged();
        }
    });
}

void FrameDelivery::Close() {
    open_.store(false, std::memory_order_release);
    queue_.Stop();
}

}  // namespace velmor::platform
