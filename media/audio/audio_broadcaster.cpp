/*
 * Starts one encoding capture when the first subscriber arrives and stops it when the last one
 * leaves, with both under controlMutex_. Encoded frames arrive on the capture's thread through
 * Publish, which counts them and hands them to the fanout; WaitForFrame drains a subscriber's
 * queue there. A capture whose encoder was built but whose device would not open is kept and
 * reused by the next Subscribe.
 */
#include "media/audio/audio_broadcaster.h"

#include "base/logger.h"

namespace velmor::hostaudio {

AudioBroadcaster::~AudioBroadcaster() {
    std::lock_guard lock(controlMutex_);
    StopCaptureLocked();
}

uint64_t AudioBroadcaster::Subscribe() {
    std::lock_guard lock(controlMutex_);
    // The capture starts before the subscriber is added, so a failed start adds nobody and returns
    // 0.
    if (!StartCaptureLocked())
        return 0;
    const uint64_t id = fanout_.Add();
    common::Logger::GetCoreLogger()->info("[AUDIO] Viewer subscribed (id={}, {} total)", id,
                                          fanout_.Count());
    return id;
}

bool AudioBroadcaster::StartCaptureLocked() {
    if (capture_)
        return true;
    auto log = common::Logger::GetCoreLogger();
    // The encoder-ready capture from a failed earlier try is taken up first; only when none is
    // kept is a new one built and its encoder initialised.
    std::unique_ptr<audio::EncodingCapture> capture = std::move(unopened_);
    if (!capture) {
        capture = std::make_unique<audio::EncodingCapture>(kAudioConfig, &ownPlayback_);
        if (auto ready = capture->InitEncoder(); !ready) {
            log->error("[AUDIO] Opus init failed: {}", ready.error().ToString());
            return false;
        }
    }
    auto started = capture->StartCapture(
        [](const int16_t* samples, uint32_t frames, uint64_t, std::vector<int16_t>& pcm) {
            // Copies frames × channels interleaved samples unchanged: for example, 960 frames of
            // two channels become 1920 samples.
            pcm.assign(samples, samples + size_t{frames} * kAudioConfig.channels);
        },
        [this](EncodedAudioFrame&& frame) { Publish(std::move(frame)); },
        /*logEncodeFailures=*/true);
    if (!started) {
        if (!unavailableSaid_)
            log->warn("[AUDIO] Loopback capture unavailable: {}", started.error().ToString());
        unavailableSaid_ = true;
        // Kept so that the next try skips building an encoder again.
        unopened_ = std::move(capture);
        return false;
    }
    unavailableSaid_ = false;
    const audio::AudioDeviceFormat format = capture->DeviceFormat();
    log->info("[AUDIO] Capture started on '{}' ({} Hz, {} ch, {})", format.deviceName,
              format.sampleRate, format.channels, "shared mode");
    capture_ = std::move(capture);
    return true;
}

bool AudioBroadcaster::CaptureLost() {
    std::lock_guard lock(controlMutex_);
    return capture_ && capture_->StreamLost();
}

void AudioBroadcaster::Publish(EncodedAudioFrame&& frame) {
    ++framesEncoded_;
    bytesEncoded_ += frame.payload.size();
    // Runs on the capture's thread without controlMutex_, so the counters are atomics; whatever
    // fanout_.Publish returns is added to the drop count.
    framesDropped_ += fanout_.Publish(frame);
}

void AudioBroadcaster::Unsubscribe(uint64_t id) {
    if (id == 0)
        return;
    std::lock_guard lock(controlMutex_);
    const size_t left = fanout_.Remove(id);
    common::Logger::GetCoreLogger()->info("[AUDIO] Viewer unsubscribed (id={}, {} remain)", id,
                                          left);
    // The counters are never reset, so each stop logs totals since construction.
    if (left == 0)
        StopCaptureLocked();
}

void AudioBroadcaster::StopCaptureLocked() {
    if (!capture_)
        return;
    capture_.reset();
    common::Logger::GetCoreLogger()->info(
        "[AUDIO] Capture stopped: {} frames encoded, {} bytes, {} dropped", framesEncoded_.load(),
        bytesEncoded_.load(), framesDropped_.load());
}

bool AudioBroadcaster::WaitForFrame(uint64_t id, EncodedAudioFrame& out, uint32_t timeoutMs) {
    if (id == 0)
        return false;
    // Any wait result other than kFrame, such as a time-out, returns false.
    return fanout_.Wait(id, out, std::chrono::milliseconds(timeoutMs)) ==
           audio::FrameFanout<EncodedAudioFrame>::WaitResult::kFrame;
}

void AudioBroadcaster::SetBitrate(uint32_t bitrate) {
    std::lock_guard lock(controlMutex_);
    // Only a running capture receives the rate, and its result is ignored; StartCaptureLocked does
    // not pass bitrate_ on.
    bitrate_ = bitrate;
    if (capture_)
        (void)capture_->SetBitrate(bitrate);
}

}  // namespace velmor::hostaudio
