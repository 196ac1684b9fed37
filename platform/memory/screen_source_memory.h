#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/frame_delivery.h"
#include "platform/screen_source.h"

namespace velmor::platform {

// A scripted main display for tests: the test shows pictures and they reach the
// consumer of whichever MemoryScreenSource is started on this screen.
class MemoryScreen {
  public:
    explicit MemoryScreen(DisplayGeometry display = {0, 0, 640, 480}) : display_(display) {}

    void SetMainDisplay(DisplayGeometry display);
    void SetReachable(bool reachable);
    // Makes the next Start fail with `message` and `code`.
    void FailNextStart(std::string message,
                       common::ErrorCode code = common::ErrorCode::kPlatformFailure);
    // Queues `frame` for the started consumer; false when no source is started or
    // the consumer already has a full queue.
    bool Show(ScreenFrame frame);
    // Ends the running stream as a lost display would; false when none runs.
    bool EndStream(std::string reason);
    // Waits until the consumer has handled everything shown so far.
    void WaitUntilHandled();
    bool Streaming() const;
    int32_t StartCount() const;

  private:
    friend class MemoryScreenSource;
    mutable std::mutex mutex_;
    DisplayGeometry display_;
    bool reachable_ = true;
    std::string startFailure_;
    common::ErrorCode startFailureCode_ = common::ErrorCode::kPlatformFailure;
    std::shared_ptr<FrameDelivery> delivery_;
    int32_t startCount_ = 0;
};

class MemoryScreenSource final : public ScreenSource {
  public:
    explicit MemoryScreenSource(std::shared_ptr<MemoryScreen> screen)
        : screen_(std::move(screen)) {}
    ~MemoryScreenSource() override { Stop(); }

    bool Reachable() override;
    common::Result<DisplayGeometry> QueryCapturedDisplay() override;
    common::Result<void> Start(const ScreenSourceOptions& options,
                               ScreenSourceCallbacks callbacks) override;
    // Pictures are shown as the test made them.
    void SetShowsCursor(bool) override {}
    void Stop() override;

  private:
    std::shared_ptr<MemoryScreen> screen_;
    std::shared_ptr<FrameDelivery> delivery_;
};

// A frame of the given size with every pixel set to `bgra` (blue in the low byte),
// marked as wholly changed.
ScreenFrame MakeSolidFrame(int32_t width, int32_t height, uint32_t bgra,
                           uint64_t captureTimeUs = 0);

}  // namespace velmor::platform
