#include "host/audio_push_loop.h"

#include <chrono>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "protocol/audio_message.h"
#include "protocol/notice_messages.h"

namespace velmor {
namespace {

constexpr uint32_t kFrameWaitMs = 200;
// A capture that could not open (no sound server runs yet, or it has no output) is
// tried again this far apart while the viewer wants sound.
constexpr auto kCaptureRetry = std::chrono::milliseconds(1500);

// The loop's subscription to the host's system audio, dropped whenever the viewer
// should not hear it.
class AudioSubscription {
  public:
    explicit AudioSubscription(hostaudio::AudioBroadcaster& audio) : audio_(audio) {}
    ~AudioSubscription() { Drop(); }
    uint64_t Id() const { return id_; }
    bool Take() {
        id_ = audio_.Subscribe();
        return id_ != 0;
    }
    void Drop() {
        if (id_ != 0)
            audio_.Unsubscribe(id_);
        id_ = 0;
    }

  private:
    hostaudio::AudioBroadcaster& audio_;
    uint64_t id_ = 0;
};

// Tells the viewer and this computer's user, once for each change, whether the
// viewer can hear this computer's sound.
class SoundReport {
  public:
    explicit SoundReport(const AudioPushContext& c) : c_(c) {}
    void Off() { Say(false); }
    void On() { Say(true); }

  private:
    // What the viewer was last told; a plain enum rather than an optional<bool>, which
    // GCC's Release build takes for read before it is set.
    enum class Said { Nothing, Off, On };

    void Say(bool on) {
        const Said now = on ? Said::On : Said::Off;
        if (said_ == now)
            return;
        // A sound that worked from the start is no news.
        if (on && said_ == Said::Nothing)
            return;
        said_ = now;
        (void)c_.sender.Send(EncodeNotice(NoticeCode::HostSound, on ? 1 : 0));
        if (c_.activity == nullptr)
            return;
        c_.activity->Append(on ? "[+] This computer's sound is captured again - the viewer "
                                 "hears it."
                               : "[!] This computer's sound cannot be captured: no sound "
                                 "server answers. The viewer hears nothing until one does.");
    }

    const AudioPushContext& c_;
    Said said_ = Said::Nothing;
};

}  // namespace

void AudioPushLoop(const AudioPushContext& c) {
    auto log = common::Logger::GetCoreLogger();
    AudioSubscription subscription(c.screenAudio);
    SoundReport report(c);
    bool wasMuted = false;
    // The capture could not open: said once, then tried again every kCaptureRetry.
    bool captureFailed = false;
    // The running capture's stream was dropped by the sound server.
    bool streamLost = false;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    while (g_appRunning && c.running) {
        const bool muted = c.anyRemoteMicOn && c.anyRemoteMicOn();
        if (muted != wasMuted) {
            log->info("{}: screen audio {} (remote microphone {}).", c.tag,
                      muted ? "MUTED to prevent echo" : "resumed", muted ? "live" : "off");
            wasMuted = muted;
        }
        if (!c.audioOn)
            captureFailed = false;
        if (muted || !c.audioOn || (c.withheld && c.withheld())) {
            subscription.Drop();
            c.running.WaitFor(std::chrono::milliseconds(muted ? 200 : 100));
            continue;
        }
        if (subscription.Id() == 0) {
            if (!subscription.Take()) {
                if (!captureFailed)
                    log->warn(
                        "{}: audio requested but no capture device is available - sound is off "
                        "until one is (tried again every {} s).",
                        c.tag, kCaptureRetry.count() / 1000.0);
                captureFailed = true;
                report.Off();
                c.running.WaitFor(kCaptureRetry);
                continue;
            }
            if (captureFailed)
                log->info("{}: a capture device is available now - sound is on.", c.tag);
            captureFailed = false;
            report.On();
        }
        if (const bool lost = c.screenAudio.CaptureLost(); lost != streamLost) {
            streamLost = lost;
            if (lost) {
                log->warn(
                    "{}: the sound server dropped the capture - sound is off until it "
                    "answers again.",
                    c.tag);
                report.Off();
            } else {
                log->info("{}: the capture is open again - sound is on.", c.tag);
                report.On();
            }
        }
        hostaudio::EncodedAudioFrame frame;
        if (!c.screenAudio.WaitForFrame(subscription.Id(), frame, kFrameWaitMs) ||
            frame.payload.empty() || frame.payload.size() > kMaxOpusPayloadBytes) {
            continue;
        }
        AudioHeader header;
        header.magic = kMagicAudio;
        header.sequence = frame.sequence;
        header.captureTimeUs = frame.captureTimeUs;
        header.payloadLength = static_cast<uint32_t>(frame.payload.size());
        header.sampleRate = frame.sampleRate;
        header.channels = frame.channels;
        header.frameDurationMs = frame.frameDurationMs;
        header.senderId = 0;
        if (!c.sender.SendHeaderThenPayloadAndWait(EncodeAudioHeader(header), frame.payload))
            break;
        ++frames;
        bytes += frame.payload.size();
    }
    subscription.Drop();
    if (frames > 0)
        log->info("{}: audio push ended - {} frames, {} KB.", c.tag, frames, bytes / 1024);
}

}  // namespace velmor
