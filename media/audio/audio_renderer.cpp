/*
 * Plays queued PCM through one writer thread. Start opens the platform output with writes of one
 * frame duration and hands the device to Run. Submit appends samples to queue_ under mutex_, and
 * Run takes one chunk per device write, or writes silence when none waits. After each write, Run
 * writes the chunk to the loudspeaker's reference along with the time it will be heard. A failed
 * write hands control to Reopen, which retries until the stream opens or Stop wakes it.
 */
#include "media/audio/audio_renderer.h"

#include <algorithm>
#include <vector>

#include "base/logger.h"
#include "media/audio/stream_timeline.h"
#include "platform/audio_streams.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

namespace velmor::audio {
namespace {

// How long after the last sample is due the monitor may still carry it.
constexpr int64_t kAudibleMarginNs = 60'000'000;

}  // namespace

struct AudioRenderer::Device {
    std::unique_ptr<platform::AudioOutput> output;
    platform::AudioStreamFormat format;
};

AudioRenderer::~AudioRenderer() {
    Stop();
}

common::Result<void> AudioRenderer::Start(const AudioConfig& config) {
    // A second Start while running returns success without touching the open device or the queue.
    if (running_)
        return {};
    const uint32_t durationMs = config.frameDurationMs == 0 ? 20 : config.frameDurationMs;
    auto device = std::make_unique<Device>();
    // Frames per write: the rate is divided by 1000 before multiplying, so 48000 Hz at 20 ms gives
    // 48 × 20 = 960 frames.
    device->format = {config.sampleRate, config.channels, config.sampleRate / 1000 * durationMs};
    auto output = platform::OpenAudioOutput(device->format);
    // Failing here returns before running_ is set, so the renderer stays stopped.
    if (!output)
        return common::Unexpected{output.error()};
    device->output = std::move(*output);
    streamLost_ = false;
    {
        std::lock_guard lock(mutex_);
        format_ =
            AudioDeviceFormat{config.sampleRate, config.channels, 16, device->output->DeviceName()};
        chunkSamples_ = device->format.ChunkSamples();
        queue_.clear();
    }
    common::Logger::GetCoreLogger()->info(
        "AudioRenderer: PulseAudio playback live ({} Hz, {} ch, {}-frame writes)",
        config.sampleRate, config.channels, device->format.framesPerChunk);
    // Set before the thread starts, so that Run's loop does not see false and exit at once.
    running_ = true;
    thread_ = std::thread([this, d = std::move(device)]() mutable { Run(std::move(d)); });
    return {};
}

common::Result<void> AudioRenderer::Submit(const int16_t* samples, uint32_t frames) {
    if (!running_)
        return common::Fail(common::ErrorCode::kNotInitialized, "Renderer not started",
                            common::ErrorCategory::kPlatform);
    if (samples == nullptr || frames == 0)
        return {};
    std::lock_guard lock(mutex_);
    const size_t count = size_t{frames} * format_.channels;
    queue_.insert(queue_.end(), samples, samples + count);
    // Example: with 1920-sample chunks the limit is 7680; if 7000 are queued, a 1920-sample
    // submission makes 8920, and the oldest 1240 are dropped.
    const size_t limit = kQueueChunks * chunkSamples_;
    if (queue_.size() > limit)
        DropOldest(queue_.size() - limit);
    return {};
}

void AudioRenderer::DropOldest(size_t samples) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(samples));
    droppedSamples_ += samples;
    // Recomputed from the running total with rounding up, so partial drops add up: 1240 then 600
    // samples of 1920-sample chunks both count as 1.
    dropped_ = (droppedSamples_ + chunkSamples_ - 1) / chunkSamples_;
}

void AudioRenderer::Flush() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty())
        DropOldest(queue_.size());
}

void AudioRenderer::TakeChunk(std::vector<int16_t>& chunk) {
    std::lock_guard lock(mutex_);
    // The queue length is sampled before each take; the first write of a window starts the minimum
    // afresh.
    windowLeastQueued_ =
        windowWrites_ == 0 ? queue_.size() : std::min(windowLeastQueued_, queue_.size());
    if (++windowWrites_ == kStandingWindowWrites) {
        windowWrites_ = 0;
        const size_t cushion = kStandingChunks * chunkSamples_;
        // Example: with 1920-sample chunks the cushion is 3840; if the queue never fell below 5000
        // during 50 writes, the oldest 1160 samples are dropped.
        if (windowLeastQueued_ > cushion)
            DropOldest(windowLeastQueued_ - cushion);
    }
    // Less than a chunk when the queue is short, and empty when it is empty, which Run treats as
    // starved.
    const size_t take = std::min(chunkSamples_, queue_.size());
    chunk.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
}

void AudioRenderer::Run(std::unique_ptr<Device> device) {
    // A late turn is heard as a gap, and it shifts what the echo canceller lines up.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kInteractive);
    const platform::AudioStreamFormat& format = device->format;
    const std::vector<int16_t> silence(format.ChunkSamples(), 0);
    std::vector<int16_t> chunk;
    StreamTimeline timeline;
    while (running_) {
        TakeChunk(chunk);
        const bool starved = chunk.empty();
        if (auto written = device->output->Write(starved ? silence : chunk); !written) {
            common::Logger::GetCoreLogger()->warn(
                "AudioRenderer: playback stream lost: {} - opening it again once the sound "
                "server answers (tried every {} s).",
                written.error().message, kReopenInterval.count() / 1000.0);
            // False means Stop came during the wait, so the thread ends without an open stream.
            if (!Reopen(*device))
                return;
            timeline = StreamTimeline();
            continue;
        }
        // The chunk is the newest in the device queue: it is heard once everything
        // queued before it has played.
        const std::vector<int16_t>& played = starved ? silence : chunk;
        const uint32_t frames = static_cast<uint32_t>(played.size() / format.channels);
        const int64_t durationNs = int64_t{frames} * 1'000'000'000 / format.sampleRate;
        const int64_t endNs =
            platform::SteadyNowNs() + static_cast<int64_t>(device->output->LatencyUs()) * 1000;
        const int64_t startNs = timeline.Place(endNs - durationNs, durationNs);
        // Silence is still placed on the timeline, but it is neither counted as played nor written
        // to the loudspeaker.
        if (starved) {
            ++starved_;
            continue;
        }
        ++framesPlayed_;
        // The reference gets the played samples with the start time the timeline gave them.
        loudspeaker_.reference.Write(chunk, frames, format.channels, format.sampleRate, startNs);
        loudspeaker_.playback.NoteAudibleUntil(endNs + kAudibleMarginNs);
    }
}

bool AudioRenderer::Reopen(Device& device) {
    // The lost stream is released before any new open is tried.
    device.output.reset();
    streamLost_ = true;
    std::unique_lock lock(stopMutex_);
    // The predicate turns true once Stop clears running_, which ends the loop with false;
    // otherwise each timeout tries one open, and a failed open waits again.
    while (!stopWake_.wait_for(lock, kReopenInterval, [this] { return !running_; })) {
        auto output = platform::OpenAudioOutput(device.format);
        if (!output)
            continue;
        device.output = std::move(*output);
        // What waited meanwhile is stale: the sound starts again from what comes now.
        Flush();
        streamLost_ = false;
        common::Logger::GetCoreLogger()->info("AudioRenderer: playback open again on '{}'.",
                                              device.output->DeviceName());
        return true;
    }
    return false;
}

void AudioRenderer::Stop() {
    {
        // Taken so that a wait to reopen sees the change or is woken by it.
        std::lock_guard lock(stopMutex_);
        // Only the call that turns running_ from true to false goes on; a repeated Stop, or the
        // destructor after Stop, returns here.
        if (!running_.exchange(false))
            return;
    }
    stopWake_.notify_all();
    // A device write in progress returns within one frame duration.
    if (thread_.joinable())
        thread_.join();
    {
        // Cleared after the join, so the writer thread cannot take from it afterwards.
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    common::Logger::GetCoreLogger()->info(
        "AudioRenderer: PulseAudio playback stopped ({} frames played, {} dropped, {} starved)",
        framesPlayed_.load(), dropped_.load(), starved_.load());
}

AudioDeviceFormat AudioRenderer::DeviceFormat() const {
    std::lock_guard lock(mutex_);
    return format_;
}

}  // namespace velmor::audio
