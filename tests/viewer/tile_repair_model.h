#pragma once

// What a meeting's guests expect of the tiles a host sends again to a guest that fell
// behind, played against the real capture session (on a scripted screen and a manual
// clock, without its threads) and three real tile decoders. The host's screen is
// painted with still text in places and moves for a second in a region (so its tiles go
// to the video plane, which every guest decodes); the host's encoder takes its turns,
// each frame going to every guest; a guest falls behind (it reads and skips what it is
// sent) and catches up (it asks for a keyframe, naming the last frame it holds whole), a
// frame reaches a guest short (it asks for the whole picture), and time passes. The
// rules:
// - after a quiet spell (nothing painted, every guest caught up and its keyframe
//   applied, encoder turns until a turn sends nothing and nothing is owed), every guest
//   shows the screen on every tile the host holds exact, not lent to the video plane;
// - after every step, a tile that a guest not behind showed right, which the screen has
//   not changed since, still shows right: nothing sent paints older pixels over it;
// - a keyframe answering guests that each named the frame they hold owes again an exact
//   copy of no tile that the frames after the least named one left alone, as the wire
//   carried them.
// The host must have a video encoder (HasVideoEncoder) and no display to read the
// pointer from (DISPLAY unset). Shared by the model test and its fuzz target.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "protocol/input_packet.h"
#include "protocol/tile_frame_reader.h"
#include "tests/capture/scripted_desktop.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/model_steps.h"
#include "viewer/decode_session_host.h"
#include "viewer/viewer_decode_session.h"

namespace velmor::test {

struct TileRepairStep {
    enum class Kind : uint8_t {
        // Still text painted over a rectangle that `what` places and sizes.
        kPaint,
        // A second of motion in a block of 3 × 2 tiles that `what` places: 30 encoder
        // turns, each after a new picture of it.
        kMotion,
        // One encoder turn, 33 ms after the step before.
        kTurn,
        // The guest falls behind: it skips every frame until it catches up.
        kFallBehind,
        kCatchUp,
        // The next frame with records reaches the guest short.
        kDamage,
        // `what` × 10 ms pass.
        kClock,
        // The quiet spell, after which every exact tile must be right on every guest.
        kQuiet,
        kCount
    };
    Kind kind = Kind::kTurn;
    uint8_t guest = 0;
    uint8_t what = 0;
};

inline constexpr uint8_t kTileRepairGuests = 3;

inline std::vector<TileRepairStep> TileRepairStepsFromBytes(std::span<const uint8_t> bytes) {
    std::vector<TileRepairStep> steps = StepsFromBytes<TileRepairStep>(bytes, kTileRepairGuests);
    steps.push_back({TileRepairStep::Kind::kQuiet});
    return steps;
}

inline std::vector<TileRepairStep> RandomTileRepairSteps(uint32_t seed, size_t count) {
    std::vector<TileRepairStep> steps =
        RandomSteps<TileRepairStep>(seed, count, kTileRepairGuests, {4, 1, 8, 2, 2, 1, 2, 1});
    steps.push_back({TileRepairStep::Kind::kQuiet});
    return steps;
}

class TileRepairModel {
  public:
    TileRepairModel() {
        session_ = std::make_unique<HostCaptureSession>(
            stream_, privacy_, activity_.journal,
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
        session_->Initialize();
        session_->RunWithoutThreads();
        for (size_t guest = 0; guest < kGuests; ++guest) {
            guests_[guest] = std::make_unique<Guest>(*this);
        }
    }
    TileRepairModel(const TileRepairModel&) = delete;
    TileRepairModel& operator=(const TileRepairModel&) = delete;

    bool HasVideoEncoder() const { return session_->HasVideoEncoder(); }

    // Plays `steps` from a screen of text every guest shows exact, with the video plane
    // on; the first rule broken, with the steps up to it.
    static std::optional<std::string> Play(const std::vector<TileRepairStep>& steps) {
        TileRepairModel model;
        return model.PlayFromStart(steps);
    }
    std::optional<std::string> PlayFromStart(const std::vector<TileRepairStep>& steps) {
        if (std::optional<std::string> broken = Start()) {
            return broken;
        }
        return PlaySteps(*this, steps);
    }

    const std::string& Played() const { return played_; }
    // Whether any step so far left a tile lent to the video plane: without one the rule
    // under test never came into play.
    bool VideoPlaneLent() const { return videoPlaneLent_; }

    // Plays the step; the first rule it broke.
    std::optional<std::string> Step(const TileRepairStep& step) {
        Guest& guest = *guests_[step.guest % kGuests];
        std::optional<std::string> broken;
        switch (step.kind) {
            case TileRepairStep::Kind::kPaint:
                Paint(step.what);
                break;
            case TileRepairStep::Kind::kMotion:
                broken = Motion(step.what);
                break;
            case TileRepairStep::Kind::kTurn:
                Note("a turn");
                broken = Turn(33);
                break;
            case TileRepairStep::Kind::kFallBehind:
                if (!guest.behind) {
                    Note(guest.name + " falls behind");
                    guest.behind = true;
                    guest.decoder.SetCatchingUp(true);
                }
                break;
            case TileRepairStep::Kind::kCatchUp:
                CatchUp(guest);
                break;
            case TileRepairStep::Kind::kDamage:
                Note(guest.name + "'s next frame arrives short");
                guest.damageNext = true;
                break;
            case TileRepairStep::Kind::kClock:
                Note(std::to_string(step.what * 10) + " ms pass");
                clock_.AdvanceMs(step.what * 10);
                break;
            case TileRepairStep::Kind::kQuiet:
                broken = QuietSpell();
                break;
            case TileRepairStep::Kind::kCount:
                break;
        }
        if (broken) {
            return broken;
        }
        return CheckRightTilesStayRight();
    }

  private:
    std::optional<std::string> Start() {
        desktop_.Paint(0, 0, kWidth, kHeight, Text(0));
        NoteScreenChange();
        // The video plane's keyframe carries no pixels: the picture reaches the guests
        // whole before it turns on.
        if (std::optional<std::string> broken = QuietSpell()) {
            return broken;
        }
        // Every guest decodes the host's video, so the host may lend tiles to it.
        for (size_t guest = 0; guest < kGuests; ++guest) {
            const uint64_t key = guest + 1;
            session_->NoteViewerVideoSent(key, kVideoUnitsDecoded);
            VideoFeedbackHeader feedback;
            feedback.epoch = session_->VideoUnits().Epoch();
            feedback.lastDecodedSequence = kVideoUnitsDecoded;
            session_->OnViewerVideoFeedback(key, feedback);
        }
        std::optional<std::string> broken = QuietSpell();
        // A sequence found reads from its own first step.
        played_.clear();
        return broken;
    }

    static constexpr int kWidth = 256;
    static constexpr int kHeight = 160;
    static constexpr int kTile = 32;
    static constexpr size_t kColumns = kWidth / kTile;
    static constexpr size_t kRows = kHeight / kTile;
    static constexpr size_t kTiles = kColumns * kRows;
    static constexpr size_t kGuests = kTileRepairGuests;
    static constexpr uint32_t kVideoUnitsDecoded = 4;
    static constexpr int kQuietTurns = 200;

    // What a guest's decoder asks of its session: its keyframe requests go to the host.
    class Forwarder final : public DecodeSessionHost {
      public:
        Forwarder(TileRepairModel& model, std::string name)
            : model_(model), name_(std::move(name)) {}
        ViewerCompositor* Compositor() override { return nullptr; }
        bool HasMainWindow() override { return true; }
        void MarkPictureReady() override {}
        void SendKeyframeRequest(uint64_t intactThrough) override {
            model_.Note(name_ + " asks for a keyframe" +
                        (intactThrough == kNoFrameIntact
                             ? std::string(", naming no frame")
                             : " after frame " + std::to_string(intactThrough)));
            model_.requests_.push_back(intactThrough);
            model_.session_->RequestKeyframeFromViewer(intactThrough);
        }

      private:
        TileRepairModel& model_;
        std::string name_;
    };
    struct Guest {
        explicit Guest(TileRepairModel& model)
            : name(1, static_cast<char>('A' + model.named_++)), forwarder(model, name) {}
        std::string name;
        Forwarder forwarder;
        ViewerDecodeSession decoder{&forwarder};
        bool behind = false;
        bool damageNext = false;
        // The tiles it showed right when last looked at, since when the screen left them
        // alone.
        std::array<bool, kTiles> right{};
    };

    static ScriptedDesktop::Content Text(uint32_t variant) {
        return [variant](int x, int y) {
            const bool stroke = (x + int(variant)) % 7 < 2 || (y + int(variant / 7)) % 11 == 3;
            return stroke ? 0xFF202020u + variant % 16 * 0x10101u : 0xFFF0F0F0u;
        };
    }

    void Note(const std::string& step) { played_ += (played_.empty() ? "" : "; ") + step; }

    void Paint(uint8_t what) {
        const int x = (what & 7) * 29;
        const int y = (what >> 3 & 3) * 37;
        const int w = 20 + (what >> 5) * 24;
        const int h = 16 + (what >> 6) * 40;
        Note("text painted at " + std::to_string(x) + "," + std::to_string(y) + " " +
             std::to_string(w) + "x" + std::to_string(h));
        desktop_.Paint(x, y, w, h, Text(++variants_));
        NoteScreenChange();
    }

    // A second of frames is what the host takes to lend tiles that keep changing to the
    // video plane.
    std::optional<std::string> Motion(uint8_t what) {
        const int column = what % (kColumns - 2);
        const int row = what / kColumns % (kRows - 1);
        Note("a second of motion at tile " + std::to_string(column) + "," + std::to_string(row));
        for (int frame = 0; frame < 30; ++frame) {
            desktop_.Paint(column * kTile, row * kTile, 3 * kTile, 2 * kTile,
                           [seed = ++variants_](int x, int y) {
                               return ((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) * seed) |
                                      0xFF000000u;
                           });
            NoteScreenChange();
            if (std::optional<std::string> broken = Turn(33)) {
                return broken;
            }
            if (std::optional<std::string> broken = CheckRightTilesStayRight()) {
                return broken;
            }
        }
        return std::nullopt;
    }

    void CatchUp(Guest& guest) {
        if (guest.behind) {
            Note(guest.name + " catches up");
            guest.behind = false;
            guest.decoder.SetCatchingUp(false);
        }
    }

    // The screen is captured as it is, and the encoder's frame, if any, goes to every
    // guest. Whether a tile frame went out.
    std::optional<std::string> Turn(int64_t afterMs, bool* tileFrameSent = nullptr) {
        clock_.AdvanceMs(afterMs);
        const platform::ScreenFrame picture = desktop_.Frame();
        session_->DepositFrame(picture.Data(), static_cast<uint64_t>(picture.stride),
                               static_cast<uint32_t>(picture.width),
                               static_cast<uint32_t>(picture.height), picture.captureTimeUs,
                               &picture);
        const std::set<size_t> owedBefore = OwedTiles();
        FrameHeader header;
        std::vector<uint8_t> payload;
        const bool tileFrame = session_->EncodeLatestReadyFrame(header, payload);
        if (tileFrameSent != nullptr) {
            *tileFrameSent = tileFrame;
        }
        if (!tileFrame && !session_->EncodePlaneMaintenanceFrame(header, payload)) {
            return std::nullopt;
        }
        videoPlaneLent_ = videoPlaneLent_ || session_->Ownership().LentTiles() != 0;
        std::optional<std::string> broken;
        if (header.kind == FrameKind::VideoPlaneKeyframe) {
            broken = CheckRepairOwesOnlyWhatWasDrawn(owedBefore, header.frameSequence);
        } else {
            NoteTilesDrawn(header, payload);
        }
        for (const std::unique_ptr<Guest>& guest : guests_) {
            Deliver(*guest, header, payload);
        }
        return broken;
    }

    void Deliver(Guest& guest, const FrameHeader& header, const std::vector<uint8_t>& payload) {
        if (!guest.damageNext || header.recordCount == 0 || guest.behind) {
            guest.decoder.DecodeAndRenderFrame(header, payload.data(), false);
            return;
        }
        guest.damageNext = false;
        FrameHeader shortened = header;
        if (header.compression == 0) {
            // The second half of its records lost.
            shortened.wireSize = shortened.rawSize = header.wireSize / 2;
        } else {
            // A compressed payload cut short would stop the stream the next ones build on:
            // the header counts a record the payload lacks.
            ++shortened.recordCount;
        }
        guest.decoder.DecodeAndRenderFrame(shortened, payload.data(), false);
    }

    // The tiles that the records of a frame covered, as a guest reading the wire sees
    // them.
    void NoteTilesDrawn(const FrameHeader& header, const std::vector<uint8_t>& payload) {
        if (header.wireSize == 0 ||
            wire_.Expand(header, {payload.data(), header.wireSize}).outcome !=
                PayloadOutcome::kReady) {
            return;
        }
        std::set<size_t>& drawn = drawnBy_[header.frameSequence];
        if (header.IsWholeImageKeyframe()) {
            for (size_t tile = 0; tile < kTiles; ++tile) {
                drawn.insert(tile);
            }
            return;
        }
        TileRecordWalker walker(header, wire_.payload());
        while (const std::optional<TileRecordView> record = walker.Next()) {
            const TileRecordHeader& head = record->head;
            if (head.mode == TileMode::GenerationContext || head.mode == TileMode::BarrierContext ||
                head.mode == TileMode::OwnershipWatermark ||
                head.mode == TileMode::CursorPosition) {
                continue;
            }
            for (uint32_t y = head.y / kTile; y * kTile < uint32_t{head.y} + head.h && y < kRows;
                 ++y) {
                for (uint32_t x = head.x / kTile;
                     x * kTile < uint32_t{head.x} + head.w && x < kColumns; ++x) {
                    drawn.insert(size_t{y} * kColumns + x);
                }
            }
        }
    }

    std::set<size_t> OwedTiles() {
        const auto lock = session_->LockFrame();
        std::set<size_t> owed;
        for (size_t tile = 0; tile < kTiles && tile < session_->Refine().Tiles(); ++tile) {
            if (session_->Refine().IsDegraded(static_cast<uint32_t>(tile))) {
                owed.insert(tile);
            }
        }
        return owed;
    }

    std::optional<std::string> CheckRepairOwesOnlyWhatWasDrawn(const std::set<size_t>& owedBefore,
                                                               uint64_t keyframe) {
        const std::vector<uint64_t> asked = std::exchange(requests_, {});
        if (asked.empty() || std::count(asked.begin(), asked.end(), kNoFrameIntact) != 0) {
            return std::nullopt;
        }
        const uint64_t intactThrough = *std::min_element(asked.begin(), asked.end());
        std::set<size_t> drawnSince;
        for (auto frame = drawnBy_.upper_bound(intactThrough); frame != drawnBy_.end(); ++frame) {
            drawnSince.insert(frame->second.begin(), frame->second.end());
        }
        for (const size_t tile : OwedTiles()) {
            if (owedBefore.count(tile) == 0 && drawnSince.count(tile) == 0) {
                return "the keyframe " + std::to_string(keyframe) + " answering frame " +
                       std::to_string(intactThrough) + " owes tile " + TileName(tile) +
                       " again, which no frame after it drew";
            }
        }
        return std::nullopt;
    }

    // Every guest catches up, and the encoder takes turns 50 ms apart until a turn sends
    // no tile frame, nothing is owed and every guest has its keyframe.
    std::optional<std::string> QuietSpell() {
        for (const std::unique_ptr<Guest>& guest : guests_) {
            CatchUp(*guest);
        }
        Note("a quiet spell");
        for (int turn = 0; turn < kQuietTurns; ++turn) {
            bool tileFrameSent = false;
            if (std::optional<std::string> broken = Turn(50, &tileFrameSent)) {
                return broken;
            }
            if (std::optional<std::string> broken = CheckRightTilesStayRight()) {
                return broken;
            }
            if (!tileFrameSent && Settled()) {
                return CheckExactTilesRight();
            }
        }
        return "the picture did not settle in " + std::to_string(kQuietTurns) +
               " turns: " + Unsettled();
    }

    // What keeps the picture from settling.
    std::string Unsettled() {
        std::vector<std::string> why;
        if (session_->TileKeyframes().PictureOwed()) {
            why.push_back("a repair is owed");
        }
        if (const size_t owed = OwedTiles().size(); owed != 0) {
            why.push_back(std::to_string(owed) + " tiles are owed an exact copy");
        }
        for (const std::unique_ptr<Guest>& guest : guests_) {
            if (guest->decoder.GateClosed()) {
                why.push_back(guest->name + " waits for a keyframe");
            }
        }
        std::string text;
        for (const std::string& reason : why) {
            text += (text.empty() ? "" : ", ") + reason;
        }
        return text;
    }

    bool Settled() {
        if (session_->TileKeyframes().PictureOwed() || !OwedTiles().empty()) {
            return false;
        }
        return std::none_of(guests_.begin(), guests_.end(),
                            [](const auto& guest) { return guest->decoder.GateClosed(); });
    }

    std::optional<std::string> CheckExactTilesRight() {
        for (const std::unique_ptr<Guest>& guest : guests_) {
            for (size_t tile = 0; tile < kTiles; ++tile) {
                if (!session_->Ownership().IsLent(tile) && !ShowsRight(*guest, tile)) {
                    return guest->name + " shows tile " + TileName(tile) +
                           " wrong after the quiet spell, though the host holds it exact";
                }
            }
        }
        return std::nullopt;
    }

    // Looks at every guest that is not behind.
    std::optional<std::string> CheckRightTilesStayRight() {
        for (const std::unique_ptr<Guest>& guest : guests_) {
            if (guest->behind) {
                continue;
            }
            for (size_t tile = 0; tile < kTiles; ++tile) {
                const bool right = ShowsRight(*guest, tile);
                if (guest->right[tile] && !right) {
                    return guest->name + " shows tile " + TileName(tile) +
                           " wrong, which it showed right and the screen left alone";
                }
                guest->right[tile] = right;
            }
        }
        return std::nullopt;
    }

    // The screen's tiles that differ from the last picture looked at are nobody's right
    // tiles any more.
    void NoteScreenChange() {
        const std::vector<uint8_t>& now = desktop_.Pixels();
        if (screenBefore_.size() == now.size()) {
            for (size_t tile = 0; tile < kTiles; ++tile) {
                if (!SameTile(screenBefore_, now, tile)) {
                    for (const std::unique_ptr<Guest>& guest : guests_) {
                        guest->right[tile] = false;
                    }
                }
            }
        }
        screenBefore_ = now;
    }

    bool ShowsRight(const Guest& guest, size_t tile) const {
        const std::vector<uint8_t>& image = guest.decoder.HostImage();
        return image.size() == desktop_.Pixels().size() && SameTile(image, desktop_.Pixels(), tile);
    }

    static bool SameTile(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                         size_t tile) {
        const size_t x = tile % kColumns * kTile;
        for (size_t y = tile / kColumns * kTile; y < (tile / kColumns + 1) * kTile; ++y) {
            const size_t at = (y * kWidth + x) * 4;
            if (std::memcmp(a.data() + at, b.data() + at, kTile * 4) != 0) {
                return false;
            }
        }
        return true;
    }

    static std::string TileName(size_t tile) {
        return std::to_string(tile % kColumns) + "," + std::to_string(tile / kColumns);
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    std::shared_ptr<platform::MemoryScreen> screen_ =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, kWidth, kHeight});
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    hostprivacy::PrivacyOverlays privacy_{
        std::make_unique<platform::MemoryDisplayBlanker>(monitors_)};
    HostStreamState stream_;
    DiscardedActivity activity_;
    std::unique_ptr<HostCaptureSession> session_;
    ScriptedDesktop desktop_{kWidth, kHeight, 0xFF3A6EA5u};
    std::vector<uint8_t> screenBefore_;
    uint32_t variants_ = 0;
    char named_ = 0;
    std::array<std::unique_ptr<Guest>, kGuests> guests_;
    // The keyframe requests not yet answered, and the tiles each frame's records drew.
    std::vector<uint64_t> requests_;
    FramePayloadExpander wire_;
    std::map<uint64_t, std::set<size_t>> drawnBy_;
    bool videoPlaneLent_ = false;
    std::string played_;
};

}  // namespace velmor::test
