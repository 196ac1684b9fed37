#include "host/sender_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "base/logger.h"
#include "capture/stream_profile_policy.h"
#include "foundation/process_state.h"
#include "host/frame_pacing.h"
#include "host/withheld_desktop.h"
#include "platform/clock.h"
#include "platform/socket_backlog.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "protocol/video_messages.h"

namespace velmor {
namespace {

constexpr auto kWorkWait = std::chrono::milliseconds(50);
constexpr int64_t kKeepAliveMs = 8;
constexpr int64_t kHiddenTabFrameMs = 1'000;
constexpr int64_t kResyncFloorMs = 1'000;
// The gate waits for acknowledgements at most as long as 249 of its former 2 ms rounds.
constexpr auto kAckGateLimit = std::chrono::milliseconds(498);
constexpr uint32_t kInitialKeyframeBytes = 262'144;
// Past this much unsent on the connection the viewer reads slower than this host sends:
// anything more would only wait in the kernel (megabytes of it) and hold back the call's
// rosters and chat on the same connection. A keyframe's worth, so a healthy link's
// bursts pass.
constexpr size_t kMaxUnsentBytes = 262'144;
constexpr auto kBacklogSleep = std::chrono::milliseconds(5);
// The presenter slot announces nothing to the senders: a paused one looks again this often.
constexpr auto kPauseCheck = std::chrono::milliseconds(100);
constexpr int64_t kHostAliveMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(kHostAliveInterval).count();

// However a sender's pass ends, the encoder hears that the frame the sender took is
// done with, so a failed or skipped send never holds the other viewers' pictures.
class SentMark {
  public:
    SentMark(FrameLatch& latch, const FrameLatch::TakeResult& take)
        : latch_(latch), latchSeq_(take.taken ? take.frame.latchSeq : 0) {}
    ~SentMark() {
        if (latchSeq_ != 0) {
            latch_.MarkSent(latchSeq_);
        }
    }
    SentMark(const SentMark&) = delete;
    SentMark& operator=(const SentMark&) = delete;

  private:
    FrameLatch& latch_;
    const uint64_t latchSeq_;
};

uint32_t CurrentCeiling(const HostStreamState& stream) {
    return CreateStreamProfilePolicy(stream.profile, stream.lanOnly)->GetMaxBytesPerSecond();
}

class Sender {
  public:
    explicit Sender(SenderContext& c)
        : c_(c),
          capture_(c.engine.Capture()),
          units_(capture_.VideoUnits()),
          bucket_(c.tag),
          epoch_(units_.Epoch()) {
        const int64_t now = platform::SteadyNowMs();
        lastResyncMs_ = now - kResyncFloorMs;
        lastSendMs_ = lastFrameSentMs_ = statsMs_ = now;
    }

    void Run() {
        auto log = common::Logger::GetCoreLogger();
        while (c_.state.running && g_appRunning && !c_.sender.Refusing()) {
            FollowEpoch();
            const int64_t upstream = c_.state.lastUpstreamMs.load();
            const int64_t silentMs = platform::SteadyNowMs() - upstream;
            if (upstream != 0 && silentMs > kViewerSilenceLimitMs && !ViewerBytesWaitUnread()) {
                log->warn("{}: no traffic from viewer for {} ms - closing.", c_.tag, silentMs);
                c_.state.NoteEnd(HostSessionEnd::kViewerSilent);
                return;
            }
            if (DesktopWithheld(c_.state, c_.calls)) {
                Pause();
                c_.state.running.WaitFor(kPauseCheck);
                continue;
            }
            if (paused_) {
                Resume();
            }
            if (platform::UnsentSocketBytes(c_.socket).value_or(0) > kMaxUnsentBytes) {
                // Pictures latched meanwhile count as lost, and the video ring may lap
                // this connection: both resync from a keyframe once it catches up. The
                // kernel announces no drop below a level, so the backlog is looked at again
                // after kBacklogSleep.
                c_.state.running.WaitFor(kBacklogSleep);
                continue;
            }
            const uint32_t drainMs =
                KeyframeDrainMs(CurrentCeiling(capture_.StreamState()), lastKeyframeBytes_);

            FrameLatch::TakeResult take = c_.engine.Latch().WaitAndTake(
                lastSentSeq_, needKeyframe_, c_.state.running.Flag(),
                [this] { return units_.HasPending(auCursor_); }, kWorkWait);
            const SentMark sentMark(c_.engine.Latch(), take);
            if (take.needKeyframe) {
                c_.engine.RequestKeyframe(kNoFrameIntact);
            }
            if (take.taken) {
                NoteTaken(take.frame);
            }
            RequestRepairWhenDue(drainMs);
            if (!SendVideo()) {
                log->warn("{}: viewer disconnected during video send", c_.tag);
                return;
            }
            const int64_t now = platform::SteadyNowMs();
            if (!take.taken) {
                if (now - lastSendMs_ >= kKeepAliveMs) {
                    const auto keep = EncodeKeepAlive();
                    (void)c_.sender.SendIfRoom(keep);
                    lastSendMs_ = now;
                }
                continue;
            }
            if (!c_.state.tabVisible && now - lastFrameSentMs_ < kHiddenTabFrameMs) {
                continue;  // the next pass takes the newest frame at once
            }
            if (!SendTileFrame(take.frame)) {
                return;
            }
        }
    }

  private:
    // The reader is this host's own: while it is behind on the viewer's stream (a busy
    // machine decoding the viewer's camera), what the viewer sent meanwhile waits in the
    // socket, and the viewer is not silent however long ago the reader last took a byte.
    bool ViewerBytesWaitUnread() const {
        return platform::UnreadSocketBytes(c_.socket).value_or(0) > 0;
    }

    // Not even a keep-alive goes out: the guest's viewer knows from the roster that the
    // host does not present and expects nothing from this loop meanwhile. A guest that
    // reaches this host through the relay has no other way to find a host that vanished:
    // it hears that this host is still there, now and every kHostAliveInterval.
    void Pause() {
        if (!paused_) {
            paused_ = true;
            lastAliveMs_ = 0;
            common::Logger::GetCoreLogger()->info(
                "{}: host is not presenting - withholding the desktop from this meeting guest.",
                c_.tag);
        }
        const int64_t now = platform::SteadyNowMs();
        if (c_.state.viaRelay && (lastAliveMs_ == 0 || now - lastAliveMs_ >= kHostAliveMs)) {
            (void)c_.sender.SendIfRoom(EncodeNotice(NoticeCode::HostAlive, 0));
            lastAliveMs_ = now;
        }
    }

    // Nothing captured while the desktop was withheld reaches the guest: its stream
    // restarts at the next key frame of each plane.
    void Resume() {
        paused_ = false;
        if (c_.calls.PresenterId() == 0) {
            common::Logger::GetCoreLogger()->info(
                "{}: host is presenting again - resuming the desktop stream.", c_.tag);
        }
        lastSentSeq_ = c_.engine.Latch().LatchSeq();
        needKeyframe_ = true;
        lostAfter_.reset();
        c_.engine.RequestKeyframe(kNoFrameIntact);
        // A fresh frame now rather than once someone else takes the latched one.
        c_.engine.Latch().MarkTaken();
        auCursor_ = units_.NextSequence();
        waitingForIdr_ = true;
        capture_.RequestVideoKeyframe();
    }

    void FollowEpoch() { FollowEpoch(units_.Epoch()); }

    void FollowEpoch(uint32_t current) {
        if (current != epoch_) {
            epoch_ = current;
            common::Logger::GetCoreLogger()->info(
                "{}: video encoder epoch changed to {}; waiting for its IDR and VCFG.", c_.tag,
                epoch_);
            waitingForIdr_ = true;
            vcfgSent_ = false;
        }
    }

    void NoteTaken(const FrameLatch::Taken& frame) {
        if (frame.keyframe) {
            lastKeyframeBytes_ = static_cast<uint32_t>(frame.frame.size());
        }
        if (frame.wholePicture) {
            lostAfter_.reset();
            return;
        }
        // The frames missed drew exact tiles too, which the video plane does not carry: a
        // viewer in sight would show them stale until they next change. A hidden tab asks
        // for the whole picture once it is shown.
        const bool repairOwed = !capture_.CanUseVideoPlane() || c_.state.tabVisible.load();
        if (frame.lost > 0 && repairOwed) {
            if (!lostAfter_) {
                lostAfter_ = lastSentFrameSeq_;
                lostFrames_ = 0;
            }
            lostFrames_ += frame.lost;
        }
    }

    // What the lost frames drew is asked for once the last request is far enough behind,
    // however many frames were lost meanwhile, and only what frames after the last one
    // this viewer was sent drew.
    void RequestRepairWhenDue(uint32_t drainMs) {
        if (!lostAfter_) {
            return;
        }
        const int64_t now = platform::SteadyNowMs();
        if (now - lastResyncMs_ < std::max<int64_t>(kResyncFloorMs, drainMs)) {
            return;
        }
        lastResyncMs_ = now;
        common::Logger::GetCoreLogger()->warn(
            "{}: {} frame(s) lost mid-chain after #{:05d} - requesting keyframe resync.", c_.tag,
            lostFrames_, *lostAfter_);
        c_.engine.RequestKeyframe(*lostAfter_);
        lostAfter_.reset();
    }

    // False when a send failed and the session is over.
    bool SendVideo() {
        for (;;) {
            if (waitingForIdr_) {
                const uint64_t keyframe = units_.FindKeyframe(auCursor_);
                if (keyframe == VideoUnitRing::kNoKeyframe) {
                    capture_.RequestVideoKeyframe();
                    return true;
                }
                auCursor_ = keyframe;
            }
            VideoAccessUnit unit;
            const VideoUnitRing::ReadResult read = units_.Read(auCursor_, unit);
            if (read == VideoUnitRing::ReadResult::kNotQueuedYet) {
                waitingForIdr_ = false;
                return true;
            }
            if (read == VideoUnitRing::ReadResult::kGone) {
                common::Logger::GetCoreLogger()->warn(
                    "{}: video AU ring lapped this connection - resyncing from next IDR.", c_.tag);
                capture_.RequestVideoKeyframe();
                waitingForIdr_ = true;
                continue;
            }
            if (unit.epoch != epoch_) {
                // The encoder was rebuilt since this pass began: start over at the new
                // epoch's keyframe with its own configuration.
                FollowEpoch(unit.epoch);
                continue;
            }
            if (!vcfgSent_) {
                HostCaptureSession::VideoStreamConfig config;
                if (!capture_.ReadVideoStreamConfig(config)) {
                    waitingForIdr_ = false;
                    return true;
                }
                if (config.epoch != epoch_) {
                    FollowEpoch(config.epoch);
                    continue;
                }
                if (!SendVideoConfig(config, unit)) {
                    return false;
                }
            }
            VideoFrameHeader header;
            header.epoch = epoch_;
            header.sequence = ++vfrmSeq_;
            header.accessUnitLength = static_cast<uint32_t>(unit.bytes.size());
            header.presentationTime100ns = static_cast<uint64_t>(unit.pts);
            header.keyFrame = unit.keyframe;
            header.generation = static_cast<uint32_t>(unit.captureSequence);
            const auto message = EncodeVideoFrameMessage(header, unit.bytes);
            if (!message || !c_.sender.SendAndWait(*message)) {
                return false;
            }
            capture_.NoteViewerVideoSent(static_cast<uint64_t>(c_.socket), vfrmSeq_);
            ++videoFrames_;
            videoBytes_ += unit.bytes.size() + kVideoFrameHeaderSize;
            ++auCursor_;
            waitingForIdr_ = false;
        }
    }

    bool SendVideoConfig(HostCaptureSession::VideoStreamConfig& config,
                         const VideoAccessUnit& unit) {
        std::vector<uint8_t>& parameters = config.parameterSets;
        const bool hevc = config.codec == kVideoConfigCodecHevc;
        if (parameters.empty()) {
            if (hevc) {
                VideoEncoder::ExtractVpsSpsPps(unit.bytes.data(), unit.bytes.size(), parameters);
            } else {
                VideoEncoder::ExtractSpsPps(unit.bytes.data(), unit.bytes.size(), parameters);
            }
        }
        VideoConfigHeader header;
        header.epoch = epoch_;
        header.codec = config.codec;
        header.width = static_cast<uint16_t>(config.width);
        header.height = static_cast<uint16_t>(config.height);
        header.parameterSetsLength = static_cast<uint16_t>(parameters.size());
        header.rangeFlag = VideoEncoder::kNominalRange;
        const auto message = EncodeVideoConfigMessage(header, parameters);
        const bool sent = message && c_.sender.SendAndWait(*message);
        common::Logger::GetCoreLogger()->info(
            "{}: sent VideoConfig (VCFG) to viewer ({}x{}, {}, {} parameter bytes)", c_.tag,
            header.width, header.height, hevc ? "HEVC/H.265" : "H.264", parameters.size());
        vcfgSent_ = true;
        return sent;
    }

    // False when the session is over.
    bool SendTileFrame(const FrameLatch::Taken& frame) {
        auto log = common::Logger::GetCoreLogger();
        const uint32_t ceiling = CurrentCeiling(capture_.StreamState());
        const size_t size = frame.frame.size();

        const int64_t gateStart = platform::SteadyNowMs();
        if (c_.state.telemetryOwner) {
            c_.state.heardFromViewer.WaitFor(kAckGateLimit, [&] {
                return !g_appRunning || !c_.state.running ||
                       capture_.Telemetry().BytesInFlight() + size <= AckGateLimit(size);
            });
        }
        const int64_t gateWaitMs =
            c_.state.telemetryOwner ? platform::SteadyNowMs() - gateStart : 0;

        const double nowSeconds = static_cast<double>(platform::SteadyNowUs()) / 1e6;
        const int waitMs = bucket_.Pace(ceiling, size, nowSeconds);
        if (waitMs > 0) {
            // Pacing to the ceiling, not a wait for an event.
            c_.state.running.WaitFor(std::chrono::milliseconds(waitMs));
        }
        capture_.NotePacingDebt(bucket_.DebtBytes());

        if (c_.state.telemetryOwner) {
            capture_.Telemetry().OnFrameSending(frame.frameSeq);
        }
        const int64_t sendStartUs = platform::SteadyNowUs();
        if (!c_.sender.SendAndWait(frame.frame)) {
            log->warn("{}: viewer disconnected ({})", c_.tag, errno);
            return false;
        }
        const auto sendUs = static_cast<uint32_t>(platform::SteadyNowUs() - sendStartUs);
        log->debug("[TX] {} seq={} frame=#{:05d} bytes={}B unacked={}KB gateWait={}ms maxBps={}",
                   c_.tag, c_.engine.Latch().LatchSeq(), frame.frameSeq, size,
                   capture_.Telemetry().BytesInFlight() / 1024, gateWaitMs, ceiling);
        if (c_.state.telemetryOwner) {
            capture_.Telemetry().OnFrameSent(frame.frameSeq, static_cast<uint32_t>(size), sendUs);
        }
        const int64_t now = platform::SteadyNowMs();
        lastSendMs_ = lastFrameSentMs_ = now;
        lastSentSeq_ = frame.latchSeq;
        lastSentFrameSeq_ = frame.frameSeq;
        needKeyframe_ = false;
        bucket_.NoteFrameSent();
        ++tileFrames_;
        tileBytes_ += size;
        LogRates(now);
        return true;
    }

    void LogRates(int64_t now) {
        if (now - statsMs_ < 1'000) {
            return;
        }
        const double seconds = static_cast<double>(now - statsMs_) / 1000.0;
        const double videoMbps = static_cast<double>(videoBytes_) * 8 / 1e6 / seconds;
        const double tileMbps = static_cast<double>(tileBytes_) * 8 / 1e6 / seconds;
        common::Logger::GetCoreLogger()->info(
            "[VIEWER TX][{}] TOTAL {:.2f} Mbps | video {:.2f} Mbps @ {:.1f} fps | tiles {:.2f} "
            "Mbps @ {:.1f} fps",
            c_.tag, videoMbps + tileMbps, videoMbps, static_cast<double>(videoFrames_) / seconds,
            tileMbps, static_cast<double>(tileFrames_) / seconds);
        videoFrames_ = videoBytes_ = tileFrames_ = tileBytes_ = 0;
        statsMs_ = now;
    }

    SenderContext& c_;
    HostCaptureSession& capture_;
    const VideoUnitRing& units_;
    PacingBucket bucket_;
    uint64_t lastSentSeq_ = 0;
    // The tile frame sequence of the last frame sent (0: none yet).
    uint64_t lastSentFrameSeq_ = kNoFrameIntact;
    // Frames were lost after this frame sent, and no repair has been asked for them yet.
    std::optional<uint64_t> lostAfter_;
    uint64_t lostFrames_ = 0;
    // The next tile frame sent must be a key frame: the first of the connection, and
    // the first after a pause.
    bool needKeyframe_ = true;
    // The desktop is being withheld from this meeting guest.
    bool paused_ = false;
    // Steady ms of the last notice that this host is still there; 0: none this pause.
    int64_t lastAliveMs_ = 0;
    uint32_t lastKeyframeBytes_ = kInitialKeyframeBytes;
    int64_t lastResyncMs_ = 0;
    int64_t lastSendMs_ = 0;
    int64_t lastFrameSentMs_ = 0;
    uint64_t auCursor_ = 0;
    bool waitingForIdr_ = true;
    bool vcfgSent_ = false;
    uint32_t epoch_ = 0;
    uint32_t vfrmSeq_ = 0;
    uint64_t tileFrames_ = 0;
    uint64_t tileBytes_ = 0;
    uint64_t videoFrames_ = 0;
    uint64_t videoBytes_ = 0;
    int64_t statsMs_ = 0;
};

}  // namespace

void SenderLoop(SenderContext& context) {
    Sender(context).Run();
}

}  // namespace velmor
