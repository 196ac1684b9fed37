#pragma once

// What the guests of one host expect of whose acknowledgements pace its frames, played
// against the real broadcast engine and its link telemetry on a manual clock. Viewers A,
// B, C and D are admitted and leave, are sent the encoder's frames (at most 60 a second;
// a busy sender misses some), acknowledge the frames they received in order, fall
// silent (short of CPU, or on a link that stalls) and speak again, while time passes.
// The telemetry knows only the frames sent to its owner since it took the telemetry, the
// last 64 of them. The rules, checked after every step:
// - one admitted viewer at most owns the telemetry, and the first to be admitted while
//   nobody does; a viewer that left owns nothing, and its going leaves the telemetry to
//   nobody until the next viewer is admitted;
// - a viewer that acknowledges a frame its owner was sent a second ago or more and still
//   has not acknowledged takes the telemetry over, at once, from then on; the owner keeps
//   it against any other acknowledgement;
// - the bytes in flight that pace the encoder are those of the frames sent to the owner
//   since it took the telemetry and not acknowledged by it, unless the owner stayed
//   silent two seconds since (since its last acknowledgement, or its first frame): a frame
//   sent then writes off what it had in flight, though not its lag. No frame of a viewer
//   that lost the telemetry or left counts.
// Shared by the model test and its fuzz target.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/privacy_overlays.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "media/audio/audio_broadcaster.h"
#include "media/audio/own_playback.h"
#include "platform/clock.h"
#include "platform/guarded_screen_areas.h"
#include "platform/memory/input_injector_memory.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/model_steps.h"

namespace velmor::test {

struct TelemetryStep {
    enum class Kind : uint8_t {
        // The viewer is admitted, as a new connection (nothing while it is here).
        kJoin,
        kLeave,
        // The encoder's next frame, 1/60 s after the step before: `what`'s low four bits
        // name the viewers (bit 0 A) whose senders miss it, the high four its size in
        // steps of 16 KiB.
        kFrame,
        // The viewer acknowledges the frames it received, in order: up to the
        // (1 + `what` % 4)th it has not acknowledged, or (`what` 192 and up) all.
        kAck,
        // The viewer falls silent: it acknowledges nothing until, played again, it speaks.
        kSilence,
        // `what` × 10 ms pass.
        kClock,
        kCount
    };
    Kind kind = Kind::kFrame;
    uint8_t viewer = 0;
    uint8_t what = 0;
};

inline std::vector<TelemetryStep> TelemetryStepsFromBytes(std::span<const uint8_t> bytes) {
    return StepsFromBytes<TelemetryStep>(bytes, 4);
}

inline std::vector<TelemetryStep> RandomTelemetrySteps(uint32_t seed, size_t count) {
    return RandomSteps<TelemetryStep>(seed, count, 4, {2, 1, 8, 6, 1, 3});
}

class TelemetryOwnerModel {
  public:
    TelemetryOwnerModel() : useClock_(clock_) {}

    // Plays `steps` from the start; the first rule broken, with the steps up to it.
    static std::optional<std::string> Play(const std::vector<TelemetryStep>& steps) {
        TelemetryOwnerModel model;
        return PlaySteps(model, steps);
    }

    // The steps played so far.
    const std::string& Played() const { return played_; }

    std::optional<std::string> Step(const TelemetryStep& step) {
        const size_t viewer = step.viewer % kViewers;
        std::optional<std::string> broken;
        switch (step.kind) {
            case TelemetryStep::Kind::kJoin:
                Join(viewer);
                break;
            case TelemetryStep::Kind::kLeave:
                Leave(viewer);
                break;
            case TelemetryStep::Kind::kFrame:
                SendFrame(step.what);
                break;
            case TelemetryStep::Kind::kAck:
                broken = Acknowledge(viewer, step.what);
                break;
            case TelemetryStep::Kind::kSilence:
                FallSilentOrSpeak(viewer);
                break;
            case TelemetryStep::Kind::kClock:
                Note(std::to_string(step.what * 10) + " ms pass");
                clock_.AdvanceMs(step.what * 10);
                break;
            case TelemetryStep::Kind::kCount:
                break;
        }
        if (broken) {
            return broken;
        }
        return CheckOwnerAndPacing();
    }

  private:
    static constexpr size_t kViewers = 4;
    static constexpr int64_t kMs = 1'000'000;
    static constexpr int64_t kTakeoverNs = HostBroadcastEngine::kTelemetryOwnerLagMs * kMs;
    static constexpr int64_t kWriteOffNs = 2000 * kMs;
    static constexpr int64_t kFrameIntervalNs = 17 * kMs;
    static constexpr size_t kRemembered = 64;

    struct Frame {
        uint64_t sequence = 0;
        int64_t sentNs = 0;
        uint32_t bytes = 0;
    };
    struct Viewer {
        // Its connection's flag of owning the telemetry, which the engine keeps a hold
        // of: a new one for every connection, gone with it.
        std::unique_ptr<std::atomic<bool>> owns = std::make_unique<std::atomic<bool>>(false);
        // The frames it received and has not acknowledged, oldest first.
        std::deque<Frame> unacknowledged;
        bool silent = false;
    };
    // A frame sent to the owner since it took the telemetry.
    struct Booked {
        Frame frame;
        bool acknowledged = false;
        bool writtenOff = false;
    };
    // What the telemetry knows of its owner.
    struct Owner {
        size_t viewer = 0;
        std::vector<Booked> booked;
        // Since when it has been silent: its last acknowledgement, or its first frame.
        std::optional<int64_t> silentSinceNs;
    };

    static std::string Name(size_t viewer) { return std::string(1, "ABCD"[viewer]); }
    void Note(const std::string& step) { played_ += (played_.empty() ? "" : "; ") + step; }

    void Join(size_t viewer) {
        if (viewers_[viewer]) {
            return;
        }
        Note(Name(viewer) + " is admitted");
        viewers_[viewer] = std::make_unique<Viewer>();
        engine_.ClaimTelemetryOwner(*viewers_[viewer]->owns);
        if (!owner_) {
            owner_ = Owner{viewer, {}, std::nullopt};
        }
    }

    void Leave(size_t viewer) {
        if (!viewers_[viewer]) {
            return;
        }
        Note(Name(viewer) + " leaves");
        engine_.ReleaseTelemetryOwner(*viewers_[viewer]->owns);
        viewers_[viewer].reset();
        if (owner_ && owner_->viewer == viewer) {
            owner_.reset();
        }
    }

    void SendFrame(uint8_t what) {
        clock_.AdvanceNs(kFrameIntervalNs);
        const Frame frame{++lastSequence_, clock_.NowNs(), (1u + (what >> 4)) * 16'384};
        std::string to;
        for (size_t viewer = 0; viewer < kViewers; ++viewer) {
            if (!viewers_[viewer] || (what >> viewer & 1) != 0) {
                continue;
            }
            to += (to.empty() ? " to " : ", ") + Name(viewer);
            viewers_[viewer]->unacknowledged.push_back(frame);
            // As the viewer's sender does, with its connection's flag.
            if (viewers_[viewer]->owns->load()) {
                telemetry_.OnFrameSending(frame.sequence);
                telemetry_.OnFrameSent(frame.sequence, frame.bytes, 0);
            }
            if (owner_ && owner_->viewer == viewer) {
                Book(frame);
            }
        }
        Note("frame " + std::to_string(frame.sequence) + " of " +
             std::to_string(frame.bytes / 1024) + " KiB" + (to.empty() ? " to nobody" : to));
    }

    void Book(const Frame& frame) {
        const int64_t now = clock_.NowNs();
        if (owner_->silentSinceNs && now - *owner_->silentSinceNs >= kWriteOffNs) {
            for (Booked& booked : owner_->booked) {
                booked.writtenOff = true;
            }
            owner_->silentSinceNs = now;
        }
        owner_->silentSinceNs = owner_->silentSinceNs.value_or(now);
        owner_->booked.push_back({frame});
    }

    std::optional<std::string> Acknowledge(size_t viewer, uint8_t what) {
        if (!viewers_[viewer] || viewers_[viewer]->unacknowledged.empty()) {
            return std::nullopt;
        }
        Viewer& acker = *viewers_[viewer];
        if (acker.silent) {
            return std::nullopt;
        }
        const size_t count = what >= 192
                                 ? acker.unacknowledged.size()
                                 : std::min<size_t>(1 + what % 4, acker.unacknowledged.size());
        const uint64_t sequence = acker.unacknowledged[count - 1].sequence;
        acker.unacknowledged.erase(
            acker.unacknowledged.begin(),
            acker.unacknowledged.begin() + static_cast<std::ptrdiff_t>(count));
        Note(Name(viewer) + " acknowledges frame " + std::to_string(sequence));
        const bool tookOver = owner_ && owner_->viewer != viewer && OwnerLagsBehind(sequence);
        engine_.OnViewerAck(*acker.owns, sequence);
        if (owner_ && owner_->viewer == viewer) {
            TakeOwnersAcknowledgement(sequence);
        } else if (tookOver) {
            owner_ = Owner{viewer, {}, std::nullopt};
        }
        return std::nullopt;
    }

    // The owner has not acknowledged a frame up to `sequence` it was sent, as owner, a
    // second ago or more.
    bool OwnerLagsBehind(uint64_t sequence) const {
        const std::vector<Booked>& booked = owner_->booked;
        const size_t first = booked.size() > kRemembered ? booked.size() - kRemembered : 0;
        return std::any_of(booked.begin() + static_cast<std::ptrdiff_t>(first), booked.end(),
                           [&](const Booked& frame) {
                               return !frame.acknowledged && frame.frame.sequence <= sequence &&
                                      clock_.NowNs() - frame.frame.sentNs >= kTakeoverNs;
                           });
    }

    // An acknowledgement of a frame sent to the owner since it took the telemetry counts;
    // one of an earlier frame the telemetry never knew of does not.
    void TakeOwnersAcknowledgement(uint64_t sequence) {
        if (owner_->booked.empty() || sequence > owner_->booked.back().frame.sequence) {
            return;
        }
        owner_->silentSinceNs = clock_.NowNs();
        for (Booked& booked : owner_->booked) {
            booked.acknowledged = booked.acknowledged || booked.frame.sequence <= sequence;
        }
    }

    void FallSilentOrSpeak(size_t viewer) {
        if (!viewers_[viewer]) {
            return;
        }
        bool& silent = viewers_[viewer]->silent;
        silent = !silent;
        Note(Name(viewer) + (silent ? " falls silent" : " speaks again"));
    }

    uint32_t ExpectedBytesInFlight() const {
        if (!owner_) {
            return 0;
        }
        const std::vector<Booked>& booked = owner_->booked;
        uint32_t bytes = 0;
        for (size_t i = booked.size() > kRemembered ? booked.size() - kRemembered : 0;
             i < booked.size(); ++i) {
            if (!booked[i].acknowledged && !booked[i].writtenOff) {
                bytes += booked[i].frame.bytes;
            }
        }
        return bytes;
    }

    std::optional<std::string> CheckOwnerAndPacing() const {
        for (size_t viewer = 0; viewer < kViewers; ++viewer) {
            if (!viewers_[viewer]) {
                continue;
            }
            const bool owns = viewers_[viewer]->owns->load();
            if (owns != (owner_ && owner_->viewer == viewer)) {
                return Name(viewer) + (owns ? " owns the telemetry, though it should not"
                                            : " does not own the telemetry, though it should");
            }
        }
        const uint32_t inFlight = telemetry_.BytesInFlight();
        if (inFlight != ExpectedBytesInFlight()) {
            return std::to_string(inFlight) + " bytes in flight pace the encoder, where " +
                   std::to_string(ExpectedBytesInFlight()) + " should";
        }
        return std::nullopt;
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_;
    // The engine and the parts it is built with, none of which the telemetry touches.
    DiscardedActivity activity_;
    platform::RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
    const ActionClipboard actionClipboard_;
    HostConnections connections_;
    const audio::OwnPlayback ownPlayback_;
    hostaudio::AudioBroadcaster screenAudio_{ownPlayback_};
    hostprivacy::PrivacyOverlays privacy_;
    HostBroadcastEngine engine_{
        {input_, actionClipboard_, connections_}, screenAudio_, privacy_, activity_.journal};
    LinkTelemetry& telemetry_ = engine_.Capture().Telemetry();
    std::array<std::unique_ptr<Viewer>, kViewers> viewers_;
    std::optional<Owner> owner_;
    uint64_t lastSequence_ = 0;
    std::string played_;
};

}  // namespace velmor::test
