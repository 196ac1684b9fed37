/*
 * Runs a capture into an Opus encoder. StartCapture stores the shape and deliver callbacks before
 * starting the capture, whose thread calls OnChunk for each chunk. OnChunk shapes the chunk into
 * pcm_, encodes it under encoderMutex_ and delivers the packet with the chunk's capture time.
 * InitEncoder and SetBitrate share that mutex.
 */
#include "media/audio/encoding_capture.h"

#include "base/logger.h"

namespace velmor::audio {

EncodingCapture::EncodingCapture(const AudioConfig& config, const OwnPlayback* ownPlayback)
    : config_(config), capture_(ownPlayback) {}

EncodingCapture::~EncodingCapture() {
    // Stopped in the destructor body, before any member, including the encoder and the callbacks,
    // is destroyed.
    capture_.Stop();
}

common::Result<void> EncodingCapture::InitEncoder() {
    std::lock_guard lock(encoderMutex_);
    return encoder_.Initialize(config_);
}

common::Result<void> EncodingCapture::StartCapture(Shape shape, Deliver deliver,
                                                   bool logEncodeFailures) {
    shape_ = std::move(shape);
    deliver_ = std::move(deliver);
    logEncodeFailures_ = logEncodeFailures;
    return capture_.Start(config_,
                          [this](const int16_t* samples, uint32_t frames, uint64_t captureTimeUs) {
                              OnChunk(samples, frames, captureTimeUs);
                          });
}

void EncodingCapture::OnChunk(const int16_t* samples, uint32_t frames, uint64_t captureTimeUs) {
    shape_(samples, frames, captureTimeUs, pcm_);
    if (pcm_.empty())
        return;
    AudioFrame frame{config_.sampleRate, config_.channels, frames, pcm_, captureTimeUs};
    common::Result<CompressedAudioPacket> packet = [&] {
        std::lock_guard lock(encoderMutex_);
        return encoder_.EncodeFrame(frame);
    }();
    if (!packet) {
        if (logEncodeFailures_)
            common::Logger::GetCoreLogger()->warn("[AUDIO] Encode failed: {}",
                                                  packet.error().ToString());
        // A failed encode loses the frame; deliver is not called for it.
        return;
    }
    deliver_(hostaudio::EncodedAudioFrame{
        packet->sequence, captureTimeUs, config_.sampleRate, static_cast<uint8_t>(config_.channels),
        static_cast<uint8_t>(config_.frameDurationMs), std::move(packet->payload)});
}

common::Result<void> EncodingCapture::SetBitrate(uint32_t bitrate) {
    std::lock_guard lock(encoderMutex_);
    return encoder_.SetBitrate(bitrate);
}

}  // namespace velmor::audio
