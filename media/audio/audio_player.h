#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/audio/audio_engine.h"
#include "media/audio/audio_renderer.h"

namespace velmor::vieweraudio {

// Decodes Opus packets from up to 16 senders (one voice each), conceals short gaps,
// mixes the voices and plays the mix. The application has two (Players): the host's
// screen audio and the call voices. Any thread; one mutex serialises submissions.
class Player {
  public:
    static constexpr size_t kQueuedFramesPerVoice = 3;
    static constexpr uint32_t kMaxConcealedFrames = 5;
    static constexpr size_t kMaxVoices = 16;
    static constexpr int64_t kLiveVoiceNs = 200'000'000;
    static constexpr int64_t kQuietVoiceNs = 30'000'000'000;

    // Plays to `loudspeaker`, which outlives the player.
    Player(std::string name, audio::Loudspeaker& loudspeaker);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Packets in any format but 48 kHz, 1 or 2 channels, 20 ms are dropped.
    void SubmitOpus(uint16_t sender, const uint8_t* data, size_t length, uint32_t sequence,
                    uint32_t sampleRate, uint8_t channels, uint8_t frameDurationMs);
    // Stops playback and forgets every voice; the next packet starts again.
    void Stop();
    // Muting silences what is queued at once; packets are ignored until unmuted.
    void SetMuted(bool muted);
    bool IsMuted() const { return muted_; }
    bool IsRunning() const;
    uint64_t FramesPlayed() const { return framesPlayed_; }
    uint64_t FramesConcealed() const { return framesConcealed_; }
    uint64_t DecodeErrors() const { return decodeErrors_; }
    size_t VoiceCount() const;
    // True when this computer's sound server dropped the playback stream, false when the
    // stream opened again after that; nothing when neither happened since the last call.
    // Each change is taken once, whoever asks.
    std::optional<bool> TakeStreamChange();

  private:
    struct Voice {
        audio::AudioEngine decoder;
        uint32_t lastSequence = 0;
        std::deque<std::vector<int16_t>> frames;
        int64_t lastHeardNs = 0;
    };
    struct Format {
        uint32_t sampleRate = 0;
        uint8_t channels = 0;
        uint8_t frameDurationMs = 0;
        bool operator==(const Format&) const = default;
    };

    bool EnsurePlayback(const Format& format);
    Voice* FindOrCreateVoice(uint16_t sender, const Format& format);
    void Queue(Voice& voice, std::vector<int16_t> samples);
    void Conceal(Voice& voice, uint32_t sequence);
    void MixAndPlay(int64_t nowNs);
    void ReleaseQuietVoices(int64_t nowNs);

    mutable std::mutex mutex_;
    std::string name_;
    audio::Loudspeaker& loudspeaker_;
    std::unique_ptr<audio::AudioRenderer> renderer_;
    Format format_;
    bool playing_ = false;
    bool rendererFailed_ = false;
    // The stream's loss as TakeStreamChange last gave it.
    bool lossTaken_ = false;
    std::map<uint16_t, Voice> voices_;
    std::atomic<uint64_t> framesPlayed_{0};
    std::atomic<uint64_t> framesConcealed_{0};
    std::atomic<uint64_t> decodeErrors_{0};
    std::atomic<bool> muted_{false};
};

}  // namespace velmor::vieweraudio
