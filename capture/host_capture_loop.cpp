#include <algorithm>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/no_frames_report.h"
#include "capture/time_units.h"
#include "platform/clock.h"
#include "protocol/notice_messages.h"

namespace velmor {

namespace {

constexpr int64_t kTurnNs = 25 * kNsPerMs;
constexpr int64_t kKeyframeRedepositNs = 100 * kNsPerMs;
constexpr int64_t kRefineRedepositMs = 80;
constexpr int64_t kNoFrameCheckNs = 2000 * kNsPerMs;
constexpr uint64_t kLanFrameBudget = 262144;
constexpr uint64_t kWanFrameBudget = 32768;
constexpr uint32_t kLanStartBitrate = 3'200'000;
constexpr uint32_t kWanStartBitrate = 2'400'000;

}  // namespace

void HostCaptureSession::CaptureLoopWorker() {
    const int64_t start = platform::SteadyNowNs();
    noFrameCheckDone_ = false;
    cpuWaitAtStart_ = platform::ProcessCpuWaitNs();
    // Turns are 25 ms apart, counted from the start of the last one: a turn's repeat
    // picture is coded here in software (a hardware encoder would only take it in), and
    // a sleep after that work would stretch the refinement re-deposits' 80 ms to 150.
    // A tile's hold that ends between two turns gets a turn of its own then.
    int64_t due = start;
    const auto stopped = [this] { return running_.load() != 1; };
    while (!stopped()) {
        due = std::max(due + kTurnNs, platform::SteadyNowNs());
        for (;;) {
            holdEnds_.WaitUntil(due, stopped);
            if (stopped() || platform::SteadyNowNs() >= due) {
                break;
            }
            CaptureLoopTurn(start);
        }
        if (stopped()) {
            break;
        }
        CaptureLoopTurn(start);
    }
}

void HostCaptureSession::CaptureLoopTurn(int64_t startNs) {
    const int64_t t = platform::SteadyNowNs();
    const uint32_t interval = videoPlane_.PacedRepeatIntervalMs(ComputeRepeatVideoIntervalMs(t));
    if (interval != 0 && videoPlane_.RepeatDue(t, interval)) {
        EncodeRepeatVideoFrame(t);
    }

    if (keyframes_.Due() || videoPlane_.IdrOwed()) {
        const int64_t now = platform::SteadyNowNs();
        if ((lastRedepositTime_ == 0 || now - lastRedepositTime_ >= kKeyframeRedepositNs) &&
            RedepositLastFrame()) {
            lastRedepositTime_ = now;
        }
    }
    // A held tile goes out when its hold ends, not with the next refinement deposit.
    const bool holdEnded = holdEnds_.TakeDue(platform::SteadyNowMs()) && RedepositLastFrame();
    const int64_t lastFill = intake_.LastFillMs();
    if (!holdEnded && refine_.Pending() > 0 && lastFill > 0 &&
        platform::SteadyNowMs() - lastFill >= kRefineRedepositMs) {
        RedepositLastFrame();
    }

    if (!noFrameCheckDone_ && platform::SteadyNowNs() - startNs >= kNoFrameCheckNs) {
        noFrameCheckDone_ = true;
        if (intake_.DepositCount() == 0) {
            const std::optional<int64_t> cpuWait = platform::ProcessCpuWaitNs();
            std::string unreadableBecause;
            {
                MutexLock lock(streamMutex_);
                unreadableBecause = unreadableBecause_;
            }
            const NoFramesReport report = ReportNoFrames(
                displayReadable_.load(),
                cpuWait && cpuWaitAtStart_ ? std::optional(*cpuWait - *cpuWaitAtStart_)
                                           : std::nullopt,
                kNoFrameCheckNs, unreadableBecause);
            common::Logger::GetCoreLogger()->error(report.logLine);
            activity_.Append(report.activityLine);
            // The host's connections tell their viewers, whose picture stays black.
            if (!displayReadable_.load()) {
                streamState_.screenUnreadable =
                    static_cast<uint32_t>(unreadableBecause.empty() ? ScreenUnreadable::kNoDisplay
                                                                    : ScreenUnreadable::kDepth);
            }
        }
    }
}

bool HostCaptureSession::RedepositLastFrame() {
    if (running_.load() != 1) {
        return false;
    }
    bool notifyOwed = false;
    {
        // The last picture is taken under the deposit lock: a picture captured between
        // taking it and its intake would otherwise be followed by the older one, which
        // the host would then take for the screen and send, and a still screen would
        // never correct it.
        MutexLock deposit(depositMutex_);
        const platform::ScreenFrame last = intake_.LastPicture();
        if (!last.pixels || last.width != static_cast<int32_t>(geometry_.width) ||
            last.height != static_cast<int32_t>(geometry_.height)) {
            return false;
        }
        // The very picture the last deposit brought: nothing changed since, so nothing is
        // compared again and no audit of unnamed tiles is owed.
        const platform::PixelRegion nothingChanged;
        notifyOwed = RunIntake(last.Data(), static_cast<uint64_t>(last.stride), geometry_.width,
                               geometry_.height, 0, nullptr, &last, &nothingChanged);
    }
    if (notifyOwed) {
        videoUnits_.Notify();
    }
    return true;
}

void HostCaptureSession::ResetTelemetryAndQuality() {
    telemetry_.Reset();
    {
        MutexLock slotLock(slotMutex_);
        budget_.Restart();
    }
    streamState_.quality.Reset();
}

void HostCaptureSession::ResetNetworkTelemetry() {
    ResetTelemetryAndQuality();
}

void HostCaptureSession::PrepareFreshViewerSession() {
    ResetTelemetryAndQuality();
    const bool lanOnly = streamState_.lanOnly.load();
    videoPlane_.StartAt(lanOnly ? kLanStartBitrate : kWanStartBitrate);
    videoBitrate_.Restart();
    // A resting video plane may hold no recent keyframe: the new viewer's comes with the
    // next picture, so its stream configuration reaches it ahead of the exact tiles
    // (a configuration takes every tile back to the video plane on the viewer).
    videoPlane_.OweIdr();
    // The tile encoder's state belongs to slotMutex_.
    MutexLock slotLock(slotMutex_);
    budget_.StartAt(lanOnly ? kLanFrameBudget : kWanFrameBudget);
    tileVideoBypass_ = false;
    fullFrameHevcPlane_ = false;
    refine_.ClearAll();
    ownership_.ReclaimAll();
    changes_.ForgetDenseRun();
}

void HostCaptureSession::RequestKeyframeFromViewer(uint64_t intactThrough) {
    keyframes_.RequestFromViewer(intactThrough);
}

}  // namespace velmor
