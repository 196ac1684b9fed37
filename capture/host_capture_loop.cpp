#include <algorithm>
#include <chrono>
#include <thread>

#include "base/logger.h"
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/time_units.h"
#include "foundation/activity_log.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr auto kTurn = std::chrono::milliseconds(25);
constexpr uint32_t kAutomaticCadenceMs = 33;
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
    while (running.load() == 1) {
        std::this_thread::sleep_for(kTurn);
        if (running.load() != 1) {
            break;
        }
        CaptureLoopTurn(start);
    }
}

void HostCaptureSession::CaptureLoopTurn(int64_t startNs) {
    const int64_t t = platform::SteadyNowNs();
    uint32_t interval = ComputeRepeatVideoIntervalMs(t);
    if (g_networkProfile.load() == 0 && interval < 34) {
        interval = kAutomaticCadenceMs;
    }
    int64_t lastEncode = 0;
    {
        std::lock_guard encoderLock(encoderMutex);
        lastEncode = lastVideoEncodeTime;
    }
    if (interval != 0 && (lastEncode == 0 || (t - lastEncode) / kNsPerMs >= interval)) {
        EncodeRepeatVideoFrame(t);
    }

    if (keyframes_.Due() || idrOwed.load() == 1) {
        const int64_t now = platform::SteadyNowNs();
        if ((lastRedepositTime == 0 || now - lastRedepositTime >= kKeyframeRedepositNs) &&
            RedepositLastFrame()) {
            lastRedepositTime = now;
        }
    }
    const int64_t lastFill = g_lastDepositAt.load();
    if (refine_.Pending() > 0 && lastFill > 0 &&
        platform::SteadyNowMs() - lastFill >= kRefineRedepositMs) {
        RedepositLastFrame();
    }

    if (!noFrameCheckDone_ && platform::SteadyNowNs() - startNs >= kNoFrameCheckNs) {
        noFrameCheckDone_ = true;
        uint64_t deposited = 0;
        {
            std::lock_guard slotLock(slotMutex);
            deposited = depositCount;
        }
        if (deposited == 0) {
            common::Logger::GetCoreLogger()->error(
                "[CAPTURE] Stream is active but NO frames have arrived in 2 s - the viewer is "
                "seeing a black screen. This is almost always a missing Screen Recording "
                "permission; grant it and RESTART Velmor Remote.");
            AppendLogUtf8(
                "[!] No screen frames are being captured - the viewer sees black. Check Screen "
                "Recording permission, then restart Velmor Remote.");
        }
    }
}

bool HostCaptureSession::RedepositLastFrame() {
    std::vector<uint8_t> copy;
    {
        std::lock_guard frameLock(lastFrameMutex);
        copy = lastFrame;
    }
    const uint32_t w = width;
    const uint32_t h = height;
    if (copy.empty() || copy.size() != static_cast<size_t>(w) * h * 4) {
        return false;
    }
    DepositFrame(copy.data(), static_cast<uint64_t>(w) * 4, w, h, 0, nullptr);
    return true;
}

void HostCaptureSession::ResetTelemetryAndQuality() {
    telemetry_.Reset();
    {
        std::lock_guard slotLock(slotMutex);
        budget_.Restart();
    }
    analysis::AdaptiveQualityController::Instance().Reset();
}

void HostCaptureSession::ResetNetworkTelemetry() {
    ResetTelemetryAndQuality();
}

void HostCaptureSession::PrepareFreshViewerSession() {
    ResetTelemetryAndQuality();
    const bool lanOnly = g_lanOnlyStream.load();
    {
        std::lock_guard encoderLock(encoderMutex);
        const uint32_t startBitrate = lanOnly ? kLanStartBitrate : kWanStartBitrate;
        if (HasVideoEncoder() && videoEncoder->SetBitrate(startBitrate)) {
            videoBitrate_.Took(startBitrate);
        }
    }
    videoBitrate_.Restart();
    // The tile encoder's state belongs to slotMutex.
    std::lock_guard slotLock(slotMutex);
    budget_.StartAt(lanOnly ? kLanFrameBudget : kWanFrameBudget);
    tileVideoBypass = 0;
    fullFrameHevcPlane = 0;
    refine_.ClearAll();
    ownership_.ReclaimAll();
    changes_.ForgetDenseRun();
}

void HostCaptureSession::RequestKeyframeFromViewer() {
    keyframes_.RequestFromViewer(platform::SteadyNowNs());
}

}  // namespace velmor
