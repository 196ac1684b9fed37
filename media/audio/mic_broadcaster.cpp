#include "media/audio/mic_broadcaster.h"

#include <thread>

#include "base/logger.h"

#include "media/devices/saved_devices.h"

namespace velmor::hostaudio {
namespace {

// The microphone chosen in the settings when the capture starts, else the default input.
audio::AudioConfig MicConfig() {
    return {48000, 1, 64000, 20, false, media::LoadSavedDevices().micId};
}

}  // namespace

MicBroadcaster::~MicBroadcaster() {
    std::lock_guard lock(controlMutex_);
    capture_.reset();
}

uint64_t MicBroadcaster::Subscribe() {
    if (!gate_.MicrophoneOn())
        return 0;
    std::lock_guard lock(controlMutex_);
    if (!StartCaptureLocked())
        return 0;
    return fanout_.Add();
}

bool MicBroadcaster::StartCaptureLocked() {
    if (capture_)
        return true;
    auto capture = std::make_unique<audio::EncodingCapture>(MicConfig());
    if (!capture->InitEncoder())
        return false;
    echoCanceller_.Reset();
    auto started = capture->StartCapture(
        [this](const int16_t* samples, uint32_t frames, uint64_t captureTimeUs,
               std::vector<int16_t>& pcm) { CancelEcho(samples, frames, captureTimeUs, pcm); },
        [this](EncodedAudioFrame&& frame) {
            // The host's own voice carries no capture time on the wire.
            frame.captureTimeUs = 0;
            fanout_.Publish(frame);
        },
        /*logEncodeFailures=*/false);
    if (!started) {
        if (!unavailableSaid_)
            common::Logger::GetCoreLogger()->warn("[AUDIO] Call microphone unavailable: {}",
                                                  started.error().ToString());
        unavailableSaid_ = true;
        return false;
    }
    unavailableSaid_ = false;
    capture_ = std::move(capture);
    return true;
}

void MicBroadcaster::CancelEcho(const int16_t* samples, uint32_t frames, uint64_t captureTimeUs,
                                std::vector<int16_t>& pcm) {
    // The audio server delivers the microphone already mixed down to mono.
    echoCanceller_.Process({samples, frames}, static_cast<int64_t>(captureTimeUs) * 1000, pcm);
}

void MicBroadcaster::Unsubscribe(uint64_t id) {
    std::lock_guard lock(controlMutex_);
    if (fanout_.Remove(id) == 0)
        capture_.reset();
}

bool MicBroadcaster::WaitForFrame(uint64_t id, EncodedAudioFrame& out, uint32_t timeoutMs) {
    const auto result = fanout_.Wait(id, out, std::chrono::milliseconds(timeoutMs));
    // Pacing, not a wait for an event: an unknown subscription gets nothing, and its
    // caller's loop must not spin on the answer.
    if (result == audio::FrameFanout<EncodedAudioFrame>::WaitResult::kUnknown && timeoutMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return result == audio::FrameFanout<EncodedAudioFrame>::WaitResult::kFrame;
}

}  // namespace velmor::hostaudio
