#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/screen_source.h"
#include "platform/serial_queue.h"

namespace velmor::platform {

// The delivery side every screen source shares: frames go to the consumer on the
// capture queue, at most `queueDepth` waiting at once, and nothing reaches the
// consumer once Close has returned.
class FrameDelivery {
  public:
    FrameDelivery(int32_t queueDepth, ScreenSourceCallbacks callbacks);
    ~FrameDelivery();
    FrameDelivery(const FrameDelivery&) = delete;
    FrameDelivery& operator=(const FrameDelivery&) = delete;

    // False when the consumer is still busy with `queueDepth` frames: the caller
    // should skip reading the next picture rather than queue it.
    bool HasRoom() const;
    // Queues the frame for the consumer; dropped when there is no room.
    void Deliver(ScreenFrame frame);
    // Tells the consumer, once, that no further frames will come.
    void ReportStopped(std::string reason);
    void ReportLayoutChanged();
    // Waits until every frame queued so far has been handled.
    void Drain() { queue_.Drain(); }
    // Runs or discards what is queued and returns when no callback runs any more.
    void Close();

  private:
    const int32_t queueDepth_;
    ScreenSourceCallbacks callbacks_;
    std::atomic<bool> open_{true};
    std::atomic<bool> stopReported_{false};
    std::atomic<int32_t> inFlight_{0};
    SerialQueue queue_{kScreenCaptureQueueName};
};

}  // namespace velmor::platform
