/*
 * Drives the capture session's lifecycle. Initialize sizes the geometry and video plane from the
 * display. StartCaptureThread marks the session running, owes a keyframe and starts the stream and
 * the capture loop thread. StartStream subscribes OnStreamSample, which deposits each frame, and
 * OnStreamStopped, which marks the display unreadable. StopCaptureThread undoes all of it in
 * order. lifecycleMutex_ serialises these calls, streamMutex_ guards the stream objects, and
 * running_ is cleared under slotMutex_.
 */
#include "capture/host_capture_session.h"

#include <algorithm>

#include "base/logger.h"
#include "capture/cursor_publisher.h"

namespace velmor {

namespace {

// Used when the display cannot be queried or reports a zero size.
constexpr uint32_t kFallbackWidth = 1920;
constexpr uint32_t kFallbackHeight = 1080;
constexpr int64_t kMinimumFrameIntervalUs = 16'666;  // 1/60 s
constexpr int32_t kQueueDepth = 3;

}  // namespace

// The ledger receives a dereferenced syncDiagnostics_, which is declared before ownership_ and so
// already exists when the ledger is built.
HostCaptureSession::HostCaptureSession(HostStreamState& streamState,
                                       hostprivacy::PrivacyOverlays& privacy,
                                       ActivityJournal& activity, ScreenSourceFactory sourceFactory)
    : streamState_(streamState),
      privacy_(privacy),
      activity_(activity),
      cursorPublisher_(
          std::make_unique<CursorPublisher>(streamState.remotePointer, streamState.cursor)),
      ownership_([this](uint32_t tile) { OweExactCopy(tile); }, *syncDiagnostics_),
      sourceFactory_(std::move(sourceFactory)) {}

HostCaptureSession::~HostCaptureSession() {
    StopCaptureThread();
}

void HostCaptureSession::SetCapturedOrigin(Origin origin) {
    originX_ = origin.x;
    originY_ = origin.y;
}

// Creates the source on first use; the reference stays valid because callers hold lifecycleMutex_,
// and only StopCaptureThread releases the stream.
platform::ScreenSource& HostCaptureSession::Source() {
    MutexLock lock(streamMutex_);
    if (!stream_) {
        stream_ = sourceFactory_();
    }
    return *stream_;
}

void HostCaptureSession::Initialize() {
    MutexLock lifecycle(lifecycleMutex_);
    const auto display = Source().QueryCapturedDisplay();
    const auto captureSize = display ? platform::DisplayPixelSize(display->width, display->height)
                                     : platform::PixelSize{};
    // Negative sizes clamp to 0, so they too fall back to 1920x1080.
    uint32_t displayWidth = static_cast<uint32_t>(std::max(captureSize.width, 0));
    uint32_t displayHeight = static_cast<uint32_t>(std::max(captureSize.height, 0));
    if (displayWidth == 0 || displayHeight == 0) {
        displayWidth = kFallbackWidth;
        displayHeight = kFallbackHeight;
    }
    // With no display the origin is (0,0).
    SetCapturedOrigin({display ? display->x : 0, display ? display->y : 0});
    captureEngine_ = 1;
    videoPlane_.Open(displayWidth, displayHeight);
    {
        // Geometry and buffers change together under slotMutex_, so the encode thread never sees
        // one resized without the other.
        MutexLock slotLock(slotMutex_);
        SetGeometry(displayWidth, displayHeight);
        ResizeBuffersForCurrentResolution();
    }
    keyframes_.Restart();
    common::Logger::GetCoreLogger()->info(
        "[CAPTURE] HostCaptureSession initialized for X11 display ({}x{})", displayWidth,
        displayHeight);
}

void HostCaptureSession::StartCaptureThread() {
    MutexLock lifecycle(lifecycleMutex_);
    // A second start while running does nothing.
    if (running_.load() != 0) {
        return;
    }
    // An unreachable display is only reported; the start goes on.
    if (!Source().Reachable()) {
        common::Logger::GetCoreLogger()->error(
            "[CAPTURE] NOT able to read the screen: the X display cannot be reached, so no "
            "frames will come and the viewer would see BLACK. Run Velmor Remote in an X11 "
            "session (DISPLAY set, not Wayland), then restart the app.");
        activity_.Append(
            "[!] The X display cannot be read - the remote screen would be black. "
            "Start Velmor Remote in an X11 session (not Wayland), then restart "
            "Velmor Remote.");
    }
    intake_.ResetDepositCount();
    displayReadable_ = false;
    streamState_.screenUnreadable = 0;
    // Set before StartStream, because OnStreamSample drops every sample unless running_ is 1.
    running_ = 1;
    // The first frame after a start is a full picture.
    keyframes_.Owe();
    cursorPublisher_->Start();
    privacy_.AttachCapture(*this);
    StartStream();
    captureThread_ = std::thread(&HostCaptureSession::CaptureLoopWorker, this);
}

void HostCaptureSession::StartStream() {
    auto logger = common::Logger::GetCoreLogger();
    {
        // A reason from an earlier start is not this one's.
        MutexLock lock(streamMutex_);
        unreadableBecause_.clear();
    }
    platform::ScreenSource& source = Source();
    const auto display = source.QueryCapturedDisplay();
    // A display that is present but has a zero size is logged as having no displays.
    if (!display || display->width <= 0 || display->height <= 0) {
        logger->warn("[CAPTURE] SCShareableContent error: {}",
                     display ? std::string("No displays") : display.error().message);
        return;
    }
    platform::ScreenSourceOptions options;
    options.minimumFrameIntervalUs = kMinimumFrameIntervalUs;
    options.queueDepth = kQueueDepth;
    const auto captureSize = platform::DisplayPixelSize(display->width, display->height);
    // Kept only for the dimension log line in OnStreamSample.
    configuredWidth_ = static_cast<uint32_t>(captureSize.width);
    configuredHeight_ = static_cast<uint32_t>(captureSize.height);
    // Before the start: the source may report a stop as soon as it runs.
    displayReadable_ = true;
    const auto started = source.Start(
        options, {[this](const platform::ScreenFrame& frame) { OnStreamSample(frame); },
                  [this](const std::string& reason) { OnStreamStopped(reason); },
                  [this] { privacy_.OnDisplayLayoutChanged(); }});
    if (!started) {
        displayReadable_ = false;
        logger->error("[CAPTURE] startCapture error: {}", started.error().message);
        // Only an invalid-argument failure records its message as the reason the display cannot be
        // read.
        if (started.error().code == common::ErrorCode::kInvalidArgument) {
            MutexLock lock(streamMutex_);
            unreadableBecause_ = started.error().message;
        }
        return;
    }
    {
        MutexLock lock(streamMutex_);
        streamStarted_ = true;
        streamConfiguration_ = options;
        capturedDisplay_ = *display;
    }
    logger->info("[CAPTURE] X11 capture active: points={}x{} pixels={}x{} scale={:.2f}x{:.2f}",
                 display->width, display->height, captureSize.width, captureSize.height,
                 static_cast<double>(captureSize.width) / display->width,
                 static_cast<double>(captureSize.height) / display->height);
}

void HostCaptureSession::OnStreamSample(const platform::ScreenFrame& frame) {
    // Samples arriving before a start or after a stop, and empty frames, are dropped.
    if (running_.load() != 1 || !frame.pixels || frame.width <= 0 || frame.height <= 0) {
        return;
    }
    const auto frameWidth = static_cast<uint32_t>(frame.width);
    const auto frameHeight = static_cast<uint32_t>(frame.height);
    // For example, 2560x1440 packs to 0x00000A00000005A0.
    const uint64_t packed = (static_cast<uint64_t>(frameWidth) << 32) | frameHeight;
    uint64_t reported = lastReportedGeometry_.load();
    // The compare-exchange lets only one caller log each size change, even when samples race.
    if (reported != packed && lastReportedGeometry_.compare_exchange_strong(reported, packed)) {
        common::Logger::GetCoreLogger()->info(
            "[CAPTURE-DIMENSIONS] configured={}x{} actualBuffer={}x{} displayPoints={:.0f}x{:.0f} "
            "displayPixels={}x{} backingScale={:.2f}x{:.2f}",
            configuredWidth_.load(), configuredHeight_.load(), frameWidth, frameHeight,
            static_cast<double>(frameWidth), static_cast<double>(frameHeight), frameWidth,
            frameHeight, 1.0, 1.0);
    }
    // The captured rectangle moves when a viewer chooses another monitor or the
    // monitors change; the cursor record measures from where this picture lies.
    SetCapturedOrigin({frame.originX, frame.originY});
    DepositFrame(frame.Data(), static_cast<uint64_t>(frame.stride), frameWidth, frameHeight,
                 frame.captureTimeUs, &frame);
}

void HostCaptureSession::StartStreamWithoutThreads() {
    MutexLock lifecycle(lifecycleMutex_);
    // Cleared first so the flag reflects only this start.
    displayReadable_ = false;
    StartStream();
}

void HostCaptureSession::OnStreamStopped(const std::string& reason) {
    displayReadable_ = false;
    common::Logger::GetCoreLogger()->error("[CAPTURE] X11 capture stopped the stream: {}",
                                           reason.empty() ? "no error given" : reason);
}

void HostCaptureSession::StopCaptureThread() {
    MutexLock lifecycle(lifecycleMutex_);
    cursorPublisher_->Stop();
    privacy_.DetachCapture(*this);
    privacy_.Disable();
    // The summary is logged only when stopping a running session.
    if (running_.load() == 1) {
        common::Logger::GetCoreLogger()->info(
            "[CAPTURE] Stopping: {} frames captured, {} non-Complete samples skipped (recycled "
            "surfaces that would have painted stale pixels).",
            intake_.DepositCount(), intake_.SkippedSamples());
    }
    {
        // Cleared under slotMutex_ so the encode thread, which holds that lock, sees the change
        // between frames rather than partway through one.
        MutexLock slotLock(slotMutex_);
        running_ = 0;
    }
    // Waking the waiters and the hold alarm lets the capture loop see running_ at 0 and return, so
    // the join below does not block.
    intake_.WakeWaiters();
    holdEnds_.Wake();
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
    // Stop returns only once no sample callback runs, so nothing captured reaches
    // the session after this point.
    std::unique_ptr<platform::ScreenSource> stream;
    {
        MutexLock lock(streamMutex_);
        // The stream is taken out under the lock and stopped after the lock is released.
        stream = std::move(stream_);
        streamStarted_ = false;
        streamConfiguration_.reset();
        capturedDisplay_.reset();
    }
    if (stream) {
        stream->Stop();
    }
    // Cleared only after the stream has stopped, so no sample can refill the intake afterwards.
    intake_.Clear();
}

void HostCaptureSession::SetCursorChannelActive(bool active) {
    MutexLock lock(streamMutex_);
    // Without a started stream the setting is not applied.
    if (streamStarted_ && stream_) {
        // The pointer is drawn into the picture only while the viewer does not draw
        // it from the cursor channel.
        stream_->SetShowsCursor(!active);
    }
}

void HostCaptureSession::RefreshContentFilter() {
    {
        MutexLock lock(streamMutex_);
        // Without a started stream nothing is owed.
        if (!streamStarted_ || !capturedDisplay_) {
            return;
        }
    }
    keyframes_.Owe();
    common::Logger::GetCoreLogger()->info("[CAPTURE] Content filter updated.");
}

}  // namespace velmor
