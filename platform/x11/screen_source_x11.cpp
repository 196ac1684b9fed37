#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/captured_display.h"
#include "platform/frame_delivery.h"
#include "platform/screen_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_screen_grabber.h"

namespace velmor::platform {
namespace {

// How long a reader with nothing reported waits before it looks at the monitor choice.
constexpr int kIdleLookMs = 100;

// Reads the captured rectangle on its own thread (with its own X connection) at the
// requested pace and hands changed pictures to the capture queue. Between pictures the
// thread sleeps until the X server reports a change, so a change is read as it comes
// and a still screen costs nothing.
class X11ScreenSource final : public ScreenSource {
  public:
    ~X11ScreenSource() override { Stop(); }

    bool Reachable() override { return X11DisplayReachable(); }

    common::Result<DisplayGeometry> QueryCapturedDisplay() override {
        auto connection = X11Connection::Open();
        if (!connection) {
            return common::Unexpected{connection.error()};
        }
        return QueryCapturedDisplayGeometry((*connection)->Get());
    }

    common::Result<void> Start(const ScreenSourceOptions& options,
                               ScreenSourceCallbacks callbacks) override {
        if (reader_.joinable()) {
            return common::Fail(common::ErrorCode::kNotInitialized, "capture already started");
        }
        auto grabber = X11ScreenGrabber::Create();
        if (!grabber) {
            return common::Unexpected{grabber.error()};
        }
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        delivery_ = std::make_unique<FrameDelivery>(options.queueDepth, std::move(callbacks));
        stopping_ = false;
        showsCursor_ = false;
        reader_ = std::thread([this, interval = options.minimumFrameIntervalUs,
                               grabber = std::move(*grabber)]() mutable {
            Run(*grabber, std::chrono::microseconds(interval));
        });
        return {};
    }

    void SetShowsCursor(bool shows) override { showsCursor_.store(shows); }

    void Stop() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
            wakeFd_ = -1;
        }
        if (delivery_) {
            delivery_->Close();
            delivery_.reset();
        }
    }

  private:
    bool Stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void Run(X11ScreenGrabber& grabber, std::chrono::microseconds interval) {
        const int intervalMs = static_cast<int>(std::max<int64_t>(1, interval.count() / 1000));
        auto due = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, due, [this] { return stopping_; })) {
                    return;
                }
            }
            // The pointer drawn into the picture moves without damage, so it is looked
            // for at the pace; otherwise the reader waits for the server's report, and
            // looks at the monitor choice, which another thread makes, now and then.
            grabber.WaitForChange(showsCursor_.load() ? intervalMs : kIdleLookMs, wakeFd_);
            if (Stopping()) {
                return;
            }
            due = std::max(due + interval, std::chrono::steady_clock::now());
            if (!delivery_->HasRoom()) {
                continue;  // the consumer is behind; the damage waits for the next read
            }
            ScreenFrame frame;
            const CaptureResult result = grabber.Grab(frame, showsCursor_.load());
            if (result == CaptureResult::kPermanentError) {
                delivery_->ReportStopped(grabber.LastError());
                return;
            }
            if (grabber.TakeLayoutChange()) {
                NoteDisplayLayoutChanged();
                delivery_->ReportLayoutChanged();
            }
            if (result == CaptureResult::kSuccess && frame.pixels) {
                delivery_->Deliver(std::move(frame));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> showsCursor_{false};
    // Written by Stop to end the reader's wait for the server.
    int wakeFd_ = -1;
    std::unique_ptr<FrameDelivery> delivery_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<ScreenSource> CreateScreenSource() {
    return std::make_unique<X11ScreenSource>();
}

}  // namespace velmor::platform
