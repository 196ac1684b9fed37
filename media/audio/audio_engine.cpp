/*
 * Wraps one Opus encoder and one decoder, which Initialize creates together for a single checked
 * format, plus a FIFO of compressed packets used as a jitter buffer. EncodeFrame numbers packets
 * from 1 after each Initialize or Reset. DecodePacket and DecodeLost return frames trimmed to the
 * samples Opus produced. The capture flag only records StartCapture and StopCapture; nothing is
 * captured here. All state sits in Impl behind a unique_ptr, which keeps the engine movable.
 */
#include "media/audio/audio_engine.h"

#include <opus/opus.h>

#include <algorithm>

#include "base/formatting.h"
#include "base/logger.h"

namespace velmor::audio {
namespace {

// The encode buffer's size, passed to opus_encode as the largest packet it may write.
constexpr int kMaxPacketBytes = 4000;
// 5760 samples per channel is 120 ms at 48 kHz, the longest Opus frame, so any packet decodes into
// the buffer.
constexpr int kMaxDecodedSamplesPerChannel = 5760;
constexpr const char* kNotInitialized = "AudioEngine::Initialize was not called";

// The Opus error text is appended to the prefix, for example "opus_decode failed: " followed by
// opus_strerror's message.
common::Unexpected OpusFailure(common::ErrorCode code, const char* what, int opusError) {
    return common::Fail(code, std::string(what) + opus_strerror(opusError));
}

// Rejects anything outside Opus's fixed choices: 44100 Hz, 6 channels or a 25 ms frame each fail
// here.
common::Result<void> CheckFormat(const AudioConfig& config) {
    constexpr uint32_t kRates[] = {8000, 12000, 16000, 24000, 48000};
    constexpr uint32_t kDurations[] = {5, 10, 20, 40, 60};
    if (std::find(std::begin(kRates), std::end(kRates), config.sampleRate) == std::end(kRates))
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "Opus supports 8/12/16/24/48 kHz only");
    if (config.channels != 1 && config.channels != 2)
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "Opus supports 1 or 2 channels only");
    if (std::find(std::begin(kDurations), std::end(kDurations), config.frameDurationMs) ==
        std::end(kDurations))
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "Opus frame duration must be 5/10/20/40/60 ms");
    return {};
}

}  // namespace

// Holds everything behind the engine. The codec pointers are owned here and freed only through
// DestroyCodecs.
struct AudioEngine::Impl {
    AudioConfig config;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    uint32_t sequence = 0;
    std::deque<CompressedAudioPacket> jitter;
    bool capturing = false;
    bool initialised = false;

    ~Impl() { DestroyCodecs(); }

    // The pointers are nulled so that a later call, such as from Initialize and then the
    // destructor, frees nothing twice.
    void DestroyCodecs() {
        if (encoder != nullptr)
            opus_encoder_destroy(encoder);
        if (decoder != nullptr)
            opus_decoder_destroy(decoder);
        encoder = nullptr;
        decoder = nullptr;
    }

    // Trims the sample buffer to perChannel × channels. For example, a stereo decode of 960
    // samples per channel cuts the 11520-sample buffer to 1920.
    AudioFrame FrameOf(std::vector<int16_t> samples, int perChannel, uint64_t timeUs) const {
        samples.resize(static_cast<size_t>(perChannel) * config.channels);
        return AudioFrame{config.sampleRate, config.channels, static_cast<uint32_t>(perChannel),
                          std::move(samples), timeUs};
    }
};

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>()) {}
AudioEngine::~AudioEngine() = default;
AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;

std::unique_ptr<AudioEngine> CreateAudioEngine() {
    return std::make_unique<AudioEngine>();
}

common::Result<void> AudioEngine::Initialize(const AudioConfig& config) {
    // A refused format returns before any state is touched.
    if (auto valid = CheckFormat(config); !valid)
        return valid;
    Impl& s = *impl_;
    // The old codecs go first. initialised stays false until both new codecs exist.
    s.DestroyCodecs();
    s.config = config;
    s.jitter.clear();
    s.sequence = 0;
    s.capturing = false;
    s.initialised = false;

    int error = OPUS_OK;
    s.encoder = opus_encoder_create(static_cast<opus_int32>(config.sampleRate), config.channels,
                                    OPUS_APPLICATION_AUDIO, &error);
    // Both the error code and a null result count as failure.
    if (error != OPUS_OK || s.encoder == nullptr) {
        s.DestroyCodecs();
        return OpusFailure(common::ErrorCode::kPlatformFailure,
                           "opus_encoder_create failed: ", error);
    }
    // The settings' return values are not checked here, unlike in SetBitrate.
    opus_encoder_ctl(s.encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(config.bitrate)));
    opus_encoder_ctl(s.encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(s.encoder, OPUS_SET_DTX(1));
    opus_encoder_ctl(s.encoder, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(s.encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));

    s.decoder =
        opus_decoder_create(static_cast<opus_int32>(config.sampleRate), config.channels, &error);
    if (error != OPUS_OK || s.decoder == nullptr) {
        // The encoder is destroyed too, so the engine holds neither codec and reports
        // kNotInitialized.
        s.DestroyCodecs();
        return OpusFailure(common::ErrorCode::kPlatformFailure,
                           "opus_decoder_create failed: ", error);
    }
    s.initialised = true;
    common::Logger::GetCoreLogger()->info(
        "AudioEngine initialized ({} Hz, {} ch, {} bps, {} ms frame, {} samples/frame)",
        config.sampleRate, config.channels, config.bitrate, config.frameDurationMs,
        config.SamplesPerFrame());
    return {};
}

common::Result<CompressedAudioPacket> AudioEngine::EncodeFrame(const AudioFrame& frame) {
    Impl& s = *impl_;
    if (frame.pcm.empty())
        return common::Fail(common::ErrorCode::kInvalidArgument, "Empty PCM frame");
    if (s.encoder == nullptr)
        return common::Fail(common::ErrorCode::kNotInitialized, kNotInitialized);
    const uint32_t perChannel = s.config.SamplesPerFrame();
    // Bytes are samples per channel × channels × 2. For example, 48 kHz stereo at 20 ms needs 960
    // × 2 × 2 = 3840. Longer frames pass the check, and their extra samples are ignored.
    const size_t needBytes = size_t{perChannel} * s.config.channels * 2;
    const size_t givenBytes = frame.pcm.size() * 2;
    if (givenBytes < needBytes) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("PCM frame is {} bytes, expected {} ({} samples x {} ch x 2)", givenBytes,
                        needBytes, perChannel, s.config.channels));
    }
    std::vector<uint8_t> buffer(kMaxPacketBytes);
    const int written = opus_encode(s.encoder, frame.pcm.data(), static_cast<int>(perChannel),
                                    buffer.data(), kMaxPacketBytes);
    if (written < 0)
        return OpusFailure(common::ErrorCode::kCodecFailure, "opus_encode failed: ", written);
    // The buffer is cut to the bytes actually written.
    buffer.resize(static_cast<size_t>(written));
    // Incremented before use, so the first packet after Initialize or Reset is numbered 1.
    ++s.sequence;
    common::Logger::GetCoreLogger()->trace("AudioEngine: encoded #{} -> {} bytes", s.sequence,
                                           written);
    return CompressedAudioPacket{s.sequence, frame.captureTimeUs, std::move(buffer)};
}

common::Result<void> AudioEngine::SetBitrate(uint32_t bitrate) {
    Impl& s = *impl_;
    if (s.encoder == nullptr)
        return common::Fail(common::ErrorCode::kNotInitialized, kNotInitialized);
    // A rate equal to the current one succeeds without calling Opus.
    if (bitrate == s.config.bitrate)
        return {};
    const int result =
        opus_encoder_ctl(s.encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate)));
    if (result != OPUS_OK)
        return OpusFailure(common::ErrorCode::kPlatformFailure,
                           "opus_encoder_ctl OPUS_SET_BITRATE failed: ", result);
    s.config.bitrate = bitrate;
    common::Logger::GetCoreLogger()->info("AudioEngine: adapted bitrate to {} bps", bitrate);
    return {};
}

uint32_t AudioEngine::GetBitrate() const {
    return impl_->config.bitrate;
}

common::Result<AudioFrame> AudioEngine::DecodePacket(const CompressedAudioPacket& packet) {
    Impl& s = *impl_;
    if (packet.payload.empty())
        return common::Fail(common::ErrorCode::kInvalidArgument, "Empty audio packet");
    if (s.decoder == nullptr)
        return common::Fail(common::ErrorCode::kNotInitialized, kNotInitialized);
    // Sized for the longest possible frame. decoded then tells how many samples per channel are
    // real.
    std::vector<int16_t> samples(size_t{kMaxDecodedSamplesPerChannel} * s.config.channels);
    const int decoded = opus_decode(s.decoder, packet.payload.data(),
                                    static_cast<opus_int32>(packet.payload.size()), samples.data(),
                                    kMaxDecodedSamplesPerChannel, 0);
    if (decoded < 0)
        return OpusFailure(common::ErrorCode::kDecodeFailed, "opus_decode failed: ", decoded);
    common::Logger::GetCoreLogger()->trace("AudioEngine: decoded #{} -> {} samples",
                                           packet.sequence, decoded);
    return s.FrameOf(std::move(samples), decoded, packet.timestampUs);
}

common::Result<AudioFrame> AudioEngine::DecodeLost() {
    Impl& s = *impl_;
    if (s.decoder == nullptr)
        return common::Fail(common::ErrorCode::kNotInitialized, kNotInitialized);
    const int perChannel = static_cast<int>(s.config.SamplesPerFrame());
    std::vector<int16_t> samples(static_cast<size_t>(perChannel) * s.config.channels);
    // A null payload of length 0 asks Opus for one frame of concealment, sized at SamplesPerFrame
    // per channel.
    const int decoded = opus_decode(s.decoder, nullptr, 0, samples.data(), perChannel, 0);
    if (decoded < 0)
        return OpusFailure(common::ErrorCode::kDecodeFailed, "opus_decode (PLC) failed: ", decoded);
    // Concealed frames carry timestamp 0.
    return s.FrameOf(std::move(samples), decoded, 0);
}

uint32_t AudioEngine::SamplesPerFrame() const {
    return impl_->config.SamplesPerFrame();
}

uint32_t AudioEngine::BytesPerFrame() const {
    // For example, 960 samples × 2 channels × 2 bytes = 3840.
    return SamplesPerFrame() * impl_->config.channels * 2;
}

common::Result<void> AudioEngine::PushPlaybackPacket(const CompressedAudioPacket& packet) {
    if (packet.payload.empty())
        return common::Fail(common::ErrorCode::kInvalidArgument, "Empty audio packet");
    auto& jitter = impl_->jitter;
    // The queue needs no Initialize and is not shrunk by decoding. At 250 packets the oldest is
    // dropped; that is 5 s of 20 ms frames.
    if (jitter.size() >= kMaxJitterPackets) {
        jitter.pop_front();
        common::Logger::GetCoreLogger()->warn(
            "AudioEngine: jitter buffer full ({}), dropped oldest packet", kMaxJitterPackets);
    }
    jitter.push_back(packet);
    return {};
}

common::Result<CompressedAudioPacket> AudioEngine::PopPlaybackPacket() {
    auto& jitter = impl_->jitter;
    if (jitter.empty())
        return common::Fail(common::ErrorCode::kNotFound, "Jitter buffer is empty");
    CompressedAudioPacket packet = std::move(jitter.front());
    jitter.pop_front();
    return packet;
}

size_t AudioEngine::GetJitterBufferSize() const {
    return impl_->jitter.size();
}

common::Result<void> AudioEngine::StartCapture() {
    if (!impl_->initialised)
        return common::Fail(common::ErrorCode::kNotInitialized, kNotInitialized);
    impl_->capturing = true;
    return {};
}

void AudioEngine::StopCapture() {
    impl_->capturing = false;
}

bool AudioEngine::IsCapturing() const {
    return impl_->capturing;
}

// Keeps the codecs, the format and any bitrate set since, and leaves initialised as it is. Only
// the sequence, the queue, the flag and the codec states start over.
void AudioEngine::Reset() {
    Impl& s = *impl_;
    s.sequence = 0;
    s.jitter.clear();
    s.capturing = false;
    if (s.encoder != nullptr)
        opus_encoder_ctl(s.encoder, OPUS_RESET_STATE);
    if (s.decoder != nullptr)
        opus_decoder_ctl(s.decoder, OPUS_RESET_STATE);
}

}  // namespace velmor::audio
