#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

#include "platform/audio_streams.h"
#include "platform/clock.h"

namespace velmor::platform {
namespace {

constexpr const char* kApplicationName = "Velmor Remote";
// Special device names the server resolves to its current defaults.
constexpr const char* kDefaultSinkMonitor = "@DEFAULT_MONITOR@";
constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";
// Device queue of a playback stream, in chunks: short enough that what leaves the
// speaker is close to what was written, long enough to ride out a late writer.
constexpr uint32_t kPlaybackQueueChunks = 2;
// The server asks for more once this share of a chunk has room. It keeps twice this as a
// margin and gives the device half of what is left of the queue: a whole chunk would
// leave the device nothing, and the server would wake every half millisecond to feed it.
constexpr uint32_t kPlaybackRequestsPerChunk = 2;
// Recorded audio older than this many chunks is dropped rather than read late.
constexpr uint64_t kInputBacklogChunks = 3;

common::Unexpected PulseFailure(const char* what, int error) {
    return common::Fail(common::ErrorCode::kPlatformFailure,
                        std::string(what) + ": " + pa_strerror(error),
                        common::ErrorCategory::kPlatform, static_cast<uint32_t>(error));
}

pa_sample_spec SampleSpec(const AudioStreamFormat& format) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = format.sampleRate;
    spec.channels = static_cast<uint8_t>(format.channels);
    return spec;
}

uint32_t ChunkBytes(const AudioStreamFormat& format) {
    return static_cast<uint32_t>(format.ChunkSamples() * sizeof(int16_t));
}

uint64_t StreamLatencyUs(pa_simple* stream) {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(stream, &error);
    return latency == static_cast<pa_usec_t>(-1) ? 0 : latency;
}

class PulseStream {
  public:
    PulseStream(pa_simple* stream, std::string device)
        : stream_(stream), device_(std::move(device)) {}
    ~PulseStream() { pa_simple_free(stream_); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

  protected:
    pa_simple* stream_;
    std::string device_;
};

class PulseInput final : public AudioInput, PulseStream {
  public:
    PulseInput(pa_simple* stream, std::string device, uint64_t chunkUs)
        : PulseStream(stream, std::move(device)),
          chunkUs_(chunkUs),
          backlogLimitUs_(kInputBacklogChunks * chunkUs) {}

    common::Result<void> ReadChunk(std::span<int16_t> chunk) override {
        int error = 0;
        if (pa_simple_read(stream_, chunk.data(), chunk.size_bytes(), &error) < 0)
            return PulseFailure("pa_simple_read failed", error);
        // A reader that reads one chunk per chunk recorded never works off a backlog
        // (the server hands a new stream a few hundred milliseconds of it, and a late
        // turn adds more): past the limit the oldest chunks are read through, so the one
        // returned is recent. The backlog waits on this side already, where reading it
        // costs nothing; a flush would only drop what the server had not sent yet, the
        // newest sound, and leave the old.
        // The server's figure may count sound it has not recorded yet: the reads stop at
        // the first that had to wait for sound.
        const uint64_t latencyUs = StreamLatencyUs(stream_);
        const uint64_t stale =
            latencyUs > backlogLimitUs_ ? (latencyUs - backlogLimitUs_) / chunkUs_ : 0;
        for (uint64_t i = 0; i < stale; ++i) {
            const int64_t startNs = SteadyNowNs();
            if (pa_simple_read(stream_, chunk.data(), chunk.size_bytes(), &error) < 0)
                return PulseFailure("pa_simple_read failed", error);
            if (SteadyNowNs() - startNs > static_cast<int64_t>(chunkUs_) * 500)
                break;
        }
        return {};
    }
    uint64_t LatencyUs() override { return StreamLatencyUs(stream_); }
    const std::string& DeviceName() const override { return device_; }

  private:
    const uint64_t chunkUs_;
    const uint64_t backlogLimitUs_;
};

class PulseOutput final : public AudioOutput, PulseStream {
  public:
    using PulseStream::PulseStream;

    common::Result<void> Write(std::span<const int16_t> samples) override {
        int error = 0;
        if (pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) < 0)
            return PulseFailure("pa_simple_write failed", error);
        return {};
    }
    uint64_t LatencyUs() override { return StreamLatencyUs(stream_); }
    const std::string& DeviceName() const override { return device_; }
};

}  // namespace

common::Result<std::unique_ptr<AudioInput>> OpenAudioInput(AudioInputSource source,
                                                           const AudioStreamFormat& format,
                                                           std::string_view deviceId) {
    const pa_sample_spec spec = SampleSpec(format);
    if (!pa_sample_spec_valid(&spec))
        return PulseFailure("unsupported capture format", PA_ERR_INVALID);
    std::string device(deviceId);
    if (device.empty())
        device = source == AudioInputSource::kSystemOutput ? kDefaultSinkMonitor : kDefaultSource;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = ChunkBytes(format);
    const char* streamName =
        source == AudioInputSource::kSystemOutput ? "System audio" : "Microphone";
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, kApplicationName, PA_STREAM_RECORD, device.c_str(),
                                      streamName, &spec, nullptr, &attr, &error);
    if (stream == nullptr)
        return PulseFailure("cannot open the audio input", error);
    const uint64_t chunkUs = uint64_t{format.framesPerChunk} * 1'000'000 / format.sampleRate;
    return std::unique_ptr<AudioInput>(std::make_unique<PulseInput>(stream, device, chunkUs));
}

common::Result<std::unique_ptr<AudioOutput>> OpenAudioOutput(const AudioStreamFormat& format,
                                                             std::string_view deviceId) {
    const pa_sample_spec spec = SampleSpec(format);
    if (!pa_sample_spec_valid(&spec))
        return PulseFailure("unsupported playback format", PA_ERR_INVALID);
    const std::string device(deviceId);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = ChunkBytes(format) * kPlaybackQueueChunks;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = ChunkBytes(format) / kPlaybackRequestsPerChunk;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, kApplicationName, PA_STREAM_PLAYBACK,
                                      device.empty() ? nullptr : device.c_str(), "Playback", &spec,
                                      nullptr, &attr, &error);
    if (stream == nullptr)
        return PulseFailure("cannot open the audio output", error);
    return std::unique_ptr<AudioOutput>(
        std::make_unique<PulseOutput>(stream, device.empty() ? "default output" : device));
}

}  // namespace velmor::platform
