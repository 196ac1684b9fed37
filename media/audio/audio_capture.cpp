/*
 * Runs one capture thread per Start. The thread reads fixed chunks from a platform input and
 * stamps each with a recording time smoothed by a StreamTimeline. It silences system-audio chunks
 * while own playback is audible, then passes them to the callback. When a read fails, the thread
 * drops the input and tries to open it again every kReopenInterval, waiting on stopWake_ so that
 * Stop ends the wait at once. The Source is moved into the thread, which owns it from then on;
 * running_ is what Start, Stop and the thread share.
 */
#include "media/audio/audio_capture.h"

#include <algorithm>
#include <vector>

#include "base/formatting.h"
#include "base/logger.h"
#include "media/audio/stream_timeline.h"
#include "platform/audio_streams.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

namespace velmor::audio {

// What the capture thread owns: the open input and its chunk format, plus the source choice and
// microphone id, which Reopen needs to open the same stream again.
struct AudioCapture::Source {
    std::unique_ptr<platform::AudioInput> input;
    platform::AudioStreamFormat format;
    bool systemAudio = false;
    std::string micId;
    AudioFrameCallback callback;
};

namespace {

// The chosen microphone, else the default input: a microphone that was unplugged or
// renamed since it was chosen should not silence the call.
common::Result<std::unique_ptr<platform::AudioInput>> OpenMicrophone(
    const std::string& micId, const platform::AudioStreamFormat& format) {
    // An empty id means the default input. A chosen microphone that fails is logged and replaced
    // by the default.
    if (!micId.empty()) {
        auto chosen =
            platform::OpenAudioInput(platform::AudioInputSource::kDefaultMicrophone, format, micId);
        if (chosen)
            return chosen;
        common::Logger::GetCoreLogger()->warn(
            "AudioCapture: the chosen microphone '{}' cannot be opened ({}) - recording the "
            "default input instead.",
            micId, chosen.error().message);
    }
    return platform::OpenAudioInput(platform::AudioInputSource::kDefaultMicrophone, format);
}

common::Result<std::unique_ptr<platform::AudioInput>> OpenInput(
    bool systemAudio, const std::string& micId, const platform::AudioStreamFormat& format) {
    return systemAudio ? platform::OpenAudioInput(platform::AudioInputSource::kSystemOutput, format)
                       : OpenMicrophone(micId, format);
}

const char* SourceName(bool systemAudio) {
    return systemAudio ? "system-audio monitor" : "microphone";
}

}  // namespace

AudioCapture::~AudioCapture() {
    Stop();
}

common::Result<void> AudioCapture::Start(const AudioConfig& config, AudioFrameCallback callback) {
    if (running_)
        return {};
    // A zero duration is taken as 20 ms.
    const uint32_t durationMs = config.frameDurationMs == 0 ? 20 : config.frameDurationMs;
    auto source = std::make_unique<Source>();
    // Frames per chunk is rate / 1000 × duration: 48000 Hz at 20 ms gives 48 × 20 = 960.
    source->format = {config.sampleRate, config.channels, config.sampleRate / 1000 * durationMs};
    source->systemAudio = config.captureSystemAudio;
    source->micId = config.deviceName;
    source->callback = std::move(callback);
    auto input = OpenInput(source->systemAudio, source->micId, source->format);
    auto log = common::Logger::GetCoreLogger();
    // The caller says it, once for a stretch of failed tries rather than once a try.
    if (!input) {
        common::Error error = input.error();
        error.message = fmt::format("cannot open the {}: {}", SourceName(config.captureSystemAudio),
                                    error.message);
        return common::Unexpected{std::move(error)};
    }
    source->input = std::move(*input);
    // A fresh start clears any loss left by an earlier run.
    streamLost_ = false;
    {
        std::lock_guard lock(formatMutex_);
        format_ =
            AudioDeviceFormat{config.sampleRate, config.channels, 16, source->input->DeviceName()};
    }
    if (config.captureSystemAudio) {
        log->info(
            "AudioCapture: system-audio tap live ({} Hz, {} ch, {}-sample frames, own output "
            "muted)",
            config.sampleRate, config.channels, source->format.framesPerChunk);
    } else {
        log->info("AudioCapture: microphone live ({} Hz, {} ch, {}-sample frames)",
                  config.sampleRate, config.channels, source->format.framesPerChunk);
    }
    running_ = true;
    // The lambda holds this, so the destructor's Stop must join the thread before the members go.
    thread_ = std::thread([this, s = std::move(source)]() mutable { Run(std::move(s)); });
    return {};
}

void AudioCapture::Run(std::unique_ptr<Source> source) {
    // A late turn is heard as a gap, and it shifts what the echo canceller lines up.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kInteractive);
    std::vector<int16_t> chunk(source->format.ChunkSamples());
    // The 64-bit multiply comes first: 960 frames × 1e9 / 48000 = 20,000,000 ns.
    const int64_t durationNs =
        int64_t{source->format.framesPerChunk} * 1'000'000'000 / source->format.sampleRate;
    StreamTimeline timeline;
    while (running_) {
        if (auto read = source->input->ReadChunk(chunk); !read) {
            common::Logger::GetCoreLogger()->warn(
                "AudioCapture: audio stream stopped: {} - opening it again once the sound "
                "server answers (tried every {} s).",
                read.error().message, kReopenInterval.count() / 1000.0);
            // False means Stop was called, and the thread ends with no further callback.
            if (!Reopen(*source))
                return;
            // The reopened stream starts a new timeline, so its times are not smoothed against the
            // old stream's.
            timeline = StreamTimeline();
            continue;
        }
        // The chunk's last sample was recorded one input latency ago; for example, a 10000 µs
        // latency puts it 10 ms before now.
        const int64_t estimatedEndNs =
            platform::SteadyNowNs() - static_cast<int64_t>(source->input->LatencyUs()) * 1000;
        // Place is given the estimated start and the duration. Adding durationNs to the start it
        // returns gives the end time, which is handed to the callback in microseconds.
        const int64_t recordedNs =
            timeline.Place(estimatedEndNs - durationNs, durationNs) + durationNs;
        // The estimate, not the smoothed timeline: it is right from the first chunk.
        if (source->systemAudio && ownPlayback_ != nullptr &&
            ownPlayback_->AudibleAt(estimatedEndNs - durationNs)) {
            std::fill(chunk.begin(), chunk.end(), 0);
            ++ownPlaybackMuted_;
        }
        // Stop may have cleared running_ during the read, so no callback is made for this chunk.
        if (!running_)
            return;
        if (source->callback)
            source->callback(chunk.data(), source->format.framesPerChunk,
                             static_cast<uint64_t>(recordedNs / 1000));
        ++framesCaptured_;
    }
}

bool AudioCapture::Reopen(Source& source) {
    // The input is closed first, and StreamLost reports true for the whole wait.
    source.input.reset();
    streamLost_ = true;
    std::unique_lock lock(stopMutex_);
    // The predicate returns true as soon as running_ is false, ending the loop with false. Each
    // time-out while still running makes one open attempt, so the first try comes one interval
    // after the loss.
    while (!stopWake_.wait_for(lock, kReopenInterval, [this] { return !running_; })) {
        auto input = OpenInput(source.systemAudio, source.micId, source.format);
        if (!input)
            continue;
        source.input = std::move(*input);
        streamLost_ = false;
        common::Logger::GetCoreLogger()->info("AudioCapture: the {} is open again on '{}'.",
                                              SourceName(source.systemAudio),
                                              source.input->DeviceName());
        return true;
    }
    return false;
}

void AudioCapture::Stop() {
    bool wasRunning = false;
    {
        // Taken so that a wait to reopen sees the change or is woken by it.
        std::lock_guard lock(stopMutex_);
        // The exchange makes only the first Stop after a Start log the count. Later calls, or
        // calls on a capture that never started, still notify and join harmlessly.
        wasRunning = running_.exchange(false);
    }
    // Wakes a Reopen wait at once instead of after up to 1500 ms.
    stopWake_.notify_all();
    // A read in progress ends within one chunk.
    if (thread_.joinable())
        thread_.join();
    if (!wasRunning)
        return;
    common::Logger::GetCoreLogger()->info(
        "AudioCapture: system-audio tap stopped ({} frames captured)", framesCaptured_.load());
}

AudioDeviceFormat AudioCapture::DeviceFormat() const {
    std::lock_guard lock(formatMutex_);
    return format_;
}

}  // namespace velmor::audio
