/*
 * Runs two push threads, one for the host's encoded camera frames and one for its encoded
 * microphone frames, that share one PushLoop parameterised by a small source struct. Each loop
 * subscribes to its broadcaster only while the MediaGate switch is on and the hosted call is
 * active. It waits for frames, wraps each one in its wire message and hands it to the call
 * registry for every member. Start and Stop share the stop_ flag: Stop sets it, wakes any Pause
 * through stopped_ and joins both threads.
 */
#include "media/host_call_push.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/logger.h"
#include "platform/wake_signal.h"
#include "protocol/audio_message.h"
#include "protocol/camera_message.h"

namespace velmor::hostcall {

namespace {

// How often an idle loop rechecks the gate and the call; kSubscribeRetry is the wait after a
// failed subscription.
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr auto kSubscribeRetry = std::chrono::milliseconds(500);
// A frame wait gives up after at most this many milliseconds, so a live loop notices stop_, a
// closed gate or an ended call within about that time.
constexpr int kFrameWaitMs = 200;
// Sent-frame lines are logged for the first frame and then every 300th camera or 500th voice
// frame, for example at counts 1, 300 and 600.
constexpr uint64_t kCameraLogEvery = 300;
constexpr uint64_t kVoiceLogEvery = 500;

// What differs between the camera and the microphone push.
struct CameraSource {
    using Frame = camera::EncodedCameraFrame;
    // The struct is copied into PushLoop by value and holds only references, so the gate and the
    // broadcaster must outlive the thread.
    const media::MediaGate& gate;
    camera::CameraBroadcaster& broadcaster;
    bool GateOn() const { return gate.CameraOn(); }
    uint64_t Subscribe() const { return broadcaster.Subscribe(); }
    void Unsubscribe(uint64_t id) const { broadcaster.Unsubscribe(id); }
    bool Wait(uint64_t id, Frame& frame) const {
        return broadcaster.WaitForFrame(id, frame, kFrameWaitMs);
    }
    static const char* SubscribedLine() {
        return "[CALL] Camera capture subscribed (host video live).";
    }
    // The header carries the frame's sequence, capture time and size. The result is an error when
    // the encoder refuses the frame.
    static common::Result<std::vector<uint8_t>> Message(const Frame& frame) {
        CameraHeader header;
        header.sequence = frame.sequence;
        header.captureTimeUs = frame.captureTimeUs;
        header.width = frame.width;
        header.height = frame.height;
        return EncodeCameraMessage(header, frame.bytes);
    }
    static void LogSent(uint64_t count, const Frame& frame) {
        if (count == 1 || count % kCameraLogEvery == 0) {
            common::Logger::GetCoreLogger()->info(
                "[CALL] Sent {} camera frame(s) to the call ({}x{}, {} bytes last).", count,
                frame.width, frame.height, frame.bytes.size());
        }
    }
};

struct MicSource {
    using Frame = hostaudio::EncodedAudioFrame;
    const media::MediaGate& gate;
    hostaudio::MicBroadcaster& broadcaster;
    bool GateOn() const { return gate.MicrophoneOn(); }
    uint64_t Subscribe() const { return broadcaster.Subscribe(); }
    void Unsubscribe(uint64_t id) const { broadcaster.Unsubscribe(id); }
    bool Wait(uint64_t id, Frame& frame) const {
        return broadcaster.WaitForFrame(id, frame, kFrameWaitMs);
    }
    static const char* SubscribedLine() { return "[CALL] Microphone capture started."; }
    static common::Result<std::vector<uint8_t>> Message(const Frame& frame) {
        MicHeader header;
        header.magic = kMagicMic;
        header.sequence = frame.sequence;
        header.captureTimeUs = frame.captureTimeUs;
        header.sampleRate = frame.sampleRate;
        header.channels = frame.channels;
        header.frameDurationMs = frame.frameDurationMs;
        return EncodeAudioMessage(header, frame.payload);
    }
    static void LogSent(uint64_t count, const Frame&) {
        if (count == 1 || count % kVoiceLogEvery == 0) {
            common::Logger::GetCoreLogger()->info("[CALL] Sent {} voice frame(s) to the call.",
                                                  count);
        }
    }
};

}  // namespace

// Returns after `limit` or as soon as the predicate sees stop_ set, whichever comes first.
void HostCallBroadcast::Pause(std::chrono::milliseconds limit) {
    stopped_.WaitFor(limit, [this] { return stop_.load(); });
}

// Idle while the device is off or nobody is in the call (holding no subscription, so
// the capture can stop), subscribing, or live. The registry only queues for each
// member (the host's outboxes), so a slow member never holds this loop.
template <typename Source>
void HostCallBroadcast::PushLoop(Source source) {
    CallRegistry& registry = calls_.hostCall.registry;
    // Zero means no subscription; a failed Subscribe also returns 0, so one value marks both
    // cases.
    uint64_t subscription = 0;
    uint64_t sent = 0;
    typename Source::Frame frame;
    while (!stop_.load()) {
        // The subscription is dropped while idle, so the broadcaster has no reader for this loop.
        if (!source.GateOn() || !registry.CallActive()) {
            if (subscription != 0) {
                source.Unsubscribe(subscription);
                subscription = 0;
            }
            // The gate and the call announce nothing here: looked at every kIdleWait.
            Pause(kIdleWait);
            continue;
        }
        if (subscription == 0) {
            subscription = source.Subscribe();
            if (subscription == 0) {
                Pause(kSubscribeRetry);
                continue;
            }
            common::Logger::GetCoreLogger()->info(Source::SubscribedLine());
        }
        // A timed-out wait just loops to recheck stop_ and the gate. The call is checked again
        // because it may have ended during the wait.
        if (!source.Wait(subscription, frame) || !registry.CallActive()) {
            continue;
        }
        // A frame outside the message's size limit is refused by the encoder.
        const auto message = Source::Message(frame);
        // A refused frame is skipped without counting, so sent counts only frames handed to the
        // registry.
        if (!message) {
            continue;
        }
        registry.SendToAll(message->data(), message->size());
        Source::LogSent(++sent, frame);
    }
    // The loop may end while subscribed, so the subscription is given back before the thread
    // exits.
    if (subscription != 0) {
        source.Unsubscribe(subscription);
    }
}

void HostCallBroadcast::Start() {
    // stop_ starts true and exchange returns its old value, so a second Start while the threads
    // run finds false and returns.
    if (!stop_.exchange(false)) {
        return;
    }
    cameraThread_ = std::thread([this] {
        PushLoop(CameraSource{calls_.gate, calls_.cameraBroadcaster});
    });
    microphoneThread_ = std::thread([this] {
        PushLoop(MicSource{calls_.gate, calls_.micBroadcaster});
    });
}

void HostCallBroadcast::Stop() {
    // exchange returns true when already stopped or never started, so Stop then joins nothing.
    if (stop_.exchange(true)) {
        return;
    }
    // Notify cuts short a loop sleeping in Pause; a loop inside Wait still returns within
    // kFrameWaitMs.
    stopped_.Notify();
    if (cameraThread_.joinable()) {
        cameraThread_.join();
    }
    if (microphoneThread_.joinable()) {
        microphoneThread_.join();
    }
}

}  // namespace velmor::hostcall
