/*
 * Plays Opus packets from several senders as one mix. Each sender gets a Voice with its own
 * decoder and a bounded queue of decoded frames. SubmitOpus decodes under mutex_ and conceals
 * short sequence gaps. MixAndPlay then sums the front frame of each voice and submits it to a
 * single renderer started for the packets' format. A format change restarts the renderer and drops
 * every voice, and voices quiet for too long are released. muted_ is read under the same lock, so
 * SetMuted's flush cannot be overtaken by a packet.
 */
#include "media/audio/audio_player.h"

#include <algorithm>
#include <limits>

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor::vieweraudio {

Player::Player(std::string name, audio::Loudspeaker& loudspeaker)
    : name_(std::move(name)), loudspeaker_(loudspeaker) {}

Player::~Player() {
    // The renderer is stopped under the lock, so no submit runs alongside.
    std::lock_guard lock(mutex_);
    if (renderer_)
        renderer_->Stop();
}

void Player::SubmitOpus(uint16_t sender, const uint8_t* data, size_t length, uint32_t sequence,
                        uint32_t sampleRate, uint8_t channels, uint8_t frameDurationMs) {
    // Malformed packets are dropped before the lock is taken.
    if (data == nullptr || length == 0)
        return;
    if (!audio::IsWireAudioFormat(sampleRate, channels, frameDurationMs))
        return;
    std::lock_guard lock(mutex_);
    // Read under the lock, so that no packet slips in behind the flush of a mute.
    if (muted_)
        return;
    const Format format{sampleRate, channels, frameDurationMs};
    if (!EnsurePlayback(format))
        return;
    Voice* voice = FindOrCreateVoice(sender, format);
    if (voice == nullptr)
        return;
    // One reading of the clock serves the voice's last-heard time, the mix and the release check.
    const int64_t now = platform::SteadyNowNs();
    voice->lastHeardNs = now;
    // Runs before lastSequence is updated, since the gap is measured from the previous packet.
    Conceal(*voice, sequence);
    voice->lastSequence = sequence;
    audio::CompressedAudioPacket packet{sequence, 0, std::vector<uint8_t>(data, data + length)};
    auto decoded = voice->decoder.DecodePacket(packet);
    if (!decoded) {
        ++decodeErrors_;
        return;
    }
    Queue(*voice, std::move(decoded->pcm));
    MixAndPlay(now);
    ReleaseQuietVoices(now);
}

void Player::Conceal(Voice& voice, uint32_t sequence) {
    // lastSequence 0 means no packet yet; a repeated, older or next sequence leaves nothing to
    // conceal. For example, last 5 and new 8 give two concealed frames.
    if (voice.lastSequence == 0 || sequence <= voice.lastSequence + 1)
        return;
    const uint32_t missing = sequence - voice.lastSequence - 1;
    // A gap longer than kMaxConcealedFrames is not filled; the decoder simply resumes with the new
    // packet.
    if (missing > kMaxConcealedFrames)
        return;
    for (uint32_t i = 0; i < missing; ++i) {
        auto concealed = voice.decoder.DecodeLost();
        // A failed concealment ends the rest of the gap.
        if (!concealed)
            return;
        Queue(voice, std::move(concealed->pcm));
        ++framesConcealed_;
    }
}

void Player::Queue(Voice& voice, std::vector<int16_t> samples) {
    // A full queue drops its oldest frame, so a voice never holds more than kQueuedFramesPerVoice
    // frames.
    if (voice.frames.size() >= kQueuedFramesPerVoice)
        voice.frames.pop_front();
    voice.frames.push_back(std::move(samples));
}

bool Player::EnsurePlayback(const Format& format) {
    auto log = common::Logger::GetCoreLogger();
    if (playing_ && format_ == format)
        return true;
    if (playing_) {
        log->info("[AUDIO] Host format changed ({} Hz {} ch -> {} Hz {} ch) - restarting playback",
                  format_.sampleRate, format_.channels, format.sampleRate, format.channels);
        renderer_.reset();
        voices_.clear();
        format_ = {};
        playing_ = false;
    }
    // Stays set until Stop, so a missing device is not tried again on every packet.
    if (rendererFailed_)
        return false;
    renderer_ = std::make_unique<audio::AudioRenderer>(loudspeaker_);
    audio::AudioConfig config;
    config.sampleRate = format.sampleRate;
    config.channels = format.channels;
    config.frameDurationMs = format.frameDurationMs;
    if (auto started = renderer_->Start(config); !started) {
        log->warn("[AUDIO] Playback device unavailable: {}", started.error().ToString());
        renderer_.reset();
        rendererFailed_ = true;
        return false;
    }
    format_ = format;
    voices_.clear();
    playing_ = true;
    log->info("[AUDIO] Playback started ({} Hz, {} ch, {} ms frames)", format.sampleRate,
              format.channels, format.frameDurationMs);
    return true;
}

Player::Voice* Player::FindOrCreateVoice(uint16_t sender, const Format& format) {
    if (auto found = voices_.find(sender); found != voices_.end())
        return &found->second;
    auto log = common::Logger::GetCoreLogger();
    // Beyond kMaxVoices, packets from new senders are dropped.
    if (voices_.size() >= kMaxVoices)
        return nullptr;
    Voice voice;
    audio::AudioConfig config;
    config.sampleRate = format.sampleRate;
    config.channels = format.channels;
    // Initialize creates an encoder as well, so a bitrate is given even though only the decoder is
    // used.
    config.bitrate = 64000;
    config.frameDurationMs = format.frameDurationMs;
    config.captureSystemAudio = false;
    if (auto ready = voice.decoder.Initialize(config); !ready) {
        log->error("[AUDIO] Decoder init failed for sender {}: {}", sender,
                   ready.error().ToString());
        return nullptr;
    }
    log->info("[AUDIO] Decoding a new voice (sender {}); {} stream(s) in the mix.", sender,
              voices_.size() + 1);
    return &voices_.emplace(sender, std::move(voice)).first->second;
}

void Player::MixAndPlay(int64_t nowNs) {
    if (!renderer_)
        return;
    // Each round mixes one frame from every voice that has one, and repeats while all required
    // voices are ready.
    for (;;) {
        size_t required = 0;
        size_t ready = 0;
        for (const auto& [sender, voice] : voices_) {
            // A voice is required if heard within kLiveVoiceNs or if it still has frames. For
            // example, A live with 2 frames and B live with none give required 2 and ready 1, so
            // the mix waits for B.
            const bool live = nowNs - voice.lastHeardNs < kLiveVoiceNs;
            required += (live || !voice.frames.empty()) ? 1 : 0;
            ready += voice.frames.empty() ? 0 : 1;
        }
        // A live voice that has not delivered its next frame holds the mix back.
        if (required == 0 || ready < required)
            return;
        std::vector<int32_t> sum;
        for (auto& [sender, voice] : voices_) {
            if (voice.frames.empty())
                continue;
            const auto& frame = voice.frames.front();
            // Frames of different lengths are summed from the start, into a sum as long as the
            // longest.
            if (sum.size() < frame.size())
                sum.resize(frame.size(), 0);
            for (size_t i = 0; i < frame.size(); ++i)
                sum[i] += frame[i];
            voice.frames.pop_front();
        }
        if (sum.empty())
            return;
        std::vector<int16_t> mixed(sum.size());
        // Sums are clamped to 16 bits: 30000 + 10000 = 40000 plays as 32767.
        std::transform(sum.begin(), sum.end(), mixed.begin(), [](int32_t v) {
            return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                            std::numeric_limits<int16_t>::max()));
        });
        // Samples per channel: 1920 interleaved stereo samples give 960 frames.
        const uint32_t frames = format_.channels == 0
                                    ? static_cast<uint32_t>(mixed.size())
                                    : static_cast<uint32_t>(mixed.size() / format_.channels);
        (void)renderer_->Submit(mixed.data(), frames);
        ++framesPlayed_;
    }
}

void Player::ReleaseQuietVoices(int64_t nowNs) {
    for (auto it = voices_.begin(); it != voices_.end();) {
        // A voice goes only when quiet past kQuietVoiceNs and its queue is empty, so frames
        // already queued are still played.
        if (nowNs - it->second.lastHeardNs > kQuietVoiceNs && it->second.frames.empty()) {
            common::Logger::GetCoreLogger()->info(
                "[AUDIO] Voice {} went quiet - releasing its decoder.", it->first);
            it = voices_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<bool> Player::TakeStreamChange() {
    std::lock_guard lock(mutex_);
    const bool lost = renderer_ && renderer_->StreamLost();
    // Reports a change only once: true when the stream is first seen lost, and false once when it
    // is back or the renderer is gone.
    if (lost == lossTaken_)
        return std::nullopt;
    lossTaken_ = lost;
    return lost;
}

void Player::Stop() {
    std::lock_guard lock(mutex_);
    // A stream that is gone with its renderer is no news to the next session.
    lossTaken_ = false;
    if (playing_) {
        common::Logger::GetCoreLogger()->info(
            "[AUDIO] Playback stopped: {} played, {} concealed, {} decode errors",
            framesPlayed_.load(), framesConcealed_.load(), decodeErrors_.load());
        renderer_.reset();
        voices_.clear();
        format_ = {};
        playing_ = false;
    }
    // Cleared so that the next session tries the playback device again.
    rendererFailed_ = false;
}

void Player::SetMuted(bool muted) {
    // exchange returns the old state; setting the same state does nothing.
    if (muted_.exchange(muted) == muted)
        return;
    common::Logger::GetCoreLogger()->info("[AUDIO] {} playback {}.", name_,
                                          muted ? "muted" : "unmuted");
    // Mute is heard at once, and unmute starts from what arrives now: nothing decoded
    // before either waits to be played, and each voice starts afresh, so neither a gap
    // across the mute is concealed nor a decoder's tail of the old sound rings on.
    std::lock_guard lock(mutex_);
    voices_.clear();
    if (renderer_)
        renderer_->Flush();
}

bool Player::IsRunning() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

size_t Player::VoiceCount() const {
    std::lock_guard lock(mutex_);
    return voices_.size();
}

}  // namespace velmor::vieweraudio
