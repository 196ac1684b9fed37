#pragma once

// What the viewers of one desktop expect of the lanes their input waits in on its way
// there, played against the real queue, the real input injection over the recording
// injector, and each viewer's real clipboard reassembly. Viewers A, C and D send
// pointer moves, presses, releases, lock notices, typed characters and copies (clipboard
// payloads sent as input), one at a time or in floods, and leave; the interaction thread
// carries out a few commands at a time, stalls (steps go by without it), or stops once
// every viewer is gone and starts again for the next. The rules, checked after every
// step:
// - a lane holds at most kViewerBound commands, and a command holds no bytes beside
//   itself (RemoteCommand is trivially copyable), so its bound in bytes follows; a copy
//   takes no room in it and goes to the clipboard as it completes;
// - a release is never lost: whenever the thread has carried out everything queued, no
//   key or button is down on the desktop unless a viewer still here holds it;
// - the command at the head of a viewer's lane waits for at most one command of each
//   other lane;
// - a viewer that left acts no more: of what it queued, only the release of what it
//   held is carried out.
// Shared by the model test and its fuzz target.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/received_key_place.h"
#include "host/remote_input_injection.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "host/upstream_clipboard.h"
#include "platform/guarded_screen_areas.h"
#include "platform/memory/input_injector_memory.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/model_steps.h"

namespace velmor::test {

struct LaneStep {
    enum class Kind : uint8_t {
        // The viewer sends one input (`what` picks which: a move, a or b or Shift down or
        // up, the left button down or up, a lock notice, a typed character, a wheel);
        // its first step joins it.
        kInput,
        // The viewer sends many at once (`what`: how many and of what kind).
        kFlood,
        // The viewer copies `what` × 4 KiB plus one byte, sent as input.
        kCopy,
        // The interaction thread carries out 1 to 4 commands, or (`what` 192 and up)
        // all it has, if it runs.
        kConsume,
        kLeave,
        // Once every viewer is gone the pipeline stops; stopped, it starts again.
        kStopOrStart,
        kCount
    };
    Kind kind = Kind::kInput;
    uint8_t viewer = 0;
    uint8_t what = 0;
};

inline std::vector<LaneStep> LaneStepsFromBytes(std::span<const uint8_t> bytes) {
    return StepsFromBytes<LaneStep>(bytes, 3);
}

inline std::vector<LaneStep> RandomLaneSteps(uint32_t seed, size_t count) {
    return RandomSteps<LaneStep>(seed, count, 3, {10, 1, 1, 6, 1, 1});
}

class InputLanesModel {
  public:
    InputLanesModel() { input_.PrimePermission(); }

    // Plays `steps` from the start; the first rule broken, with the steps up to it.
    static std::optional<std::string> Play(const std::vector<LaneStep>& steps) {
        InputLanesModel model;
        return PlaySteps(model, steps);
    }

    // The steps played so far.
    const std::string& Played() const { return played_; }

    std::optional<std::string> Step(const LaneStep& step) {
        const uint64_t viewer = kFirstViewer + step.viewer % 3;
        std::optional<std::string> broken;
        switch (step.kind) {
            case LaneStep::Kind::kInput:
                Join(viewer);
                broken = SendOne(viewer, step.what);
                break;
            case LaneStep::Kind::kFlood:
                Join(viewer);
                broken = Flood(viewer, step.what);
                break;
            case LaneStep::Kind::kCopy:
                Join(viewer);
                broken = Copy(viewer, step.what);
                break;
            case LaneStep::Kind::kConsume:
                broken = Consume(step.what < 192 ? 1 + step.what % 4 : kAll);
                break;
            case LaneStep::Kind::kLeave:
                Leave(viewer);
                break;
            case LaneStep::Kind::kStopOrStart:
                StopOrStart();
                break;
            case LaneStep::Kind::kCount:
                break;
        }
        if (broken) {
            return broken;
        }
        return CheckLanes();
    }

  private:
    static constexpr uint64_t kFirstViewer = 5;
    static constexpr size_t kAll = SIZE_MAX;
    static constexpr uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kSysKeyUp = 0x105;

    struct Viewer {
        // The keys (by place) and buttons it pressed and has not let go of.
        std::set<std::string, std::less<>> keys;
        bool leftButton = false;
        std::unique_ptr<UpstreamClipboard> clipboard;
        // The sizes of the copies that reached the clipboard.
        std::vector<size_t> copied;
    };

    static std::string Name(uint64_t viewer) {
        return std::string(1, "ACD"[viewer - kFirstViewer]);
    }
    void Note(const std::string& step) { played_ += (played_.empty() ? "" : "; ") + step; }

    void Join(uint64_t viewer) {
        if (viewers_.contains(viewer)) {
            return;
        }
        Viewer& joined = viewers_[viewer];
        joined.clipboard = std::make_unique<UpstreamClipboard>(
            tag_, static_cast<int>(viewer), activity_.journal,
            UpstreamClipboard::Sinks{[&joined](ClipboardPayload payload) {
                                         joined.copied.push_back(payload.bytes.size());
                                     },
                                     nullptr});
        gone_.erase(viewer);
    }

    // Queues what the viewer's reader queues for one input packet.
    void Queue(uint64_t viewer, uint32_t message, uint64_t a = 0, uint64_t b = 0) {
        RemoteCommand command;
        command.kind = RemoteCommandKind::kRemoteInput;
        command.viewer = viewer;
        command.packet.msg = message;
        command.packet.value = a;
        command.packet.pointerOrValue = b;
        queue_.Push(command);
        Viewer& sender = viewers_[viewer];
        if (message == kKeyDown || message == kKeyUp || message == kSysKeyUp) {
            if (const std::optional<std::string_view> place =
                    ReceivedKeyPlace(static_cast<uint16_t>(a & 0xFFFF))) {
                if (message == kKeyDown) {
                    sender.keys.emplace(*place);
                } else if (const auto held = sender.keys.find(*place); held != sender.keys.end()) {
                    sender.keys.erase(held);
                }
            }
        } else if (message == static_cast<uint32_t>(InputMessage::LeftDown) ||
                   message == static_cast<uint32_t>(InputMessage::LeftUp)) {
            sender.leftButton = message == static_cast<uint32_t>(InputMessage::LeftDown);
        }
    }

    std::optional<std::string> SendOne(uint64_t viewer, uint8_t what) {
        static constexpr std::array<const char*, 12> kInputs = {
            "moves the pointer", "presses a",       "lets go of a",      "presses b",
            "lets go of b",      "presses Shift",   "lets go of Shift",  "presses the left button",
            "lets go of it",     "tells its locks", "types a character", "turns the wheel"};
        Note(Name(viewer) + " " + kInputs[what % kInputs.size()]);
        switch (what % kInputs.size()) {
            case 0:
                Queue(viewer, 0x200, what, uint64_t{what} * 1000);
                break;
            case 1:
            case 2:
                Queue(viewer, what % 12 == 1 ? kKeyDown : kKeyUp, 'A');
                break;
            case 3:
            case 4:
                Queue(viewer, what % 12 == 3 ? kKeyDown : kKeyUp, 'B');
                break;
            case 5:
            case 6:
                Queue(viewer, what % 12 == 5 ? kKeyDown : kKeyUp, 16);
                break;
            case 7:
            case 8:
                Queue(viewer,
                      static_cast<uint32_t>(what % 12 == 7 ? InputMessage::LeftDown
                                                           : InputMessage::LeftUp),
                      0, 0x40004000);
                break;
            case 9:
                Queue(viewer, static_cast<uint32_t>(InputControlCode::KeyboardLocks), what & 3);
                break;
            case 10:
                Queue(viewer, static_cast<uint32_t>(InputMessage::Char), 'x');
                break;
            default:
                Queue(viewer, static_cast<uint32_t>(InputMessage::VerticalWheel),
                      uint64_t{120} << 16, 0x40004000);
                break;
        }
        return std::nullopt;
    }

    // Floods of presses of a, of moves, of releases of codes no key has (as a crafted
    // viewer may send), or of lock notices: up to past a lane's bound.
    std::optional<std::string> Flood(uint64_t viewer, uint8_t what) {
        static constexpr std::array<const char*, 4> kFloods = {
            "presses of a", "pointer moves", "releases of keys no keyboard has", "lock notices"};
        const size_t count = 100 + (what % 4) * 150;
        Note(Name(viewer) + " sends " + std::to_string(count) + " " + kFloods[what / 4 % 4]);
        for (size_t i = 0; i < count; ++i) {
            switch (what / 4 % 4) {
                case 0:
                    Queue(viewer, kKeyDown, 'A');
                    break;
                case 1:
                    Queue(viewer, 0x200, i, i);
                    break;
                case 2:
                    Queue(viewer, i % 2 == 0 ? kKeyUp : kSysKeyUp, 0x100 + i);
                    break;
                default:
                    Queue(viewer, static_cast<uint32_t>(InputControlCode::KeyboardLocks), i % 4);
                    break;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> Copy(uint64_t viewer, uint8_t what) {
        const size_t size = size_t{what} * 4096 + 1;
        Note(Name(viewer) + " copies " + std::to_string(size) + " bytes");
        Viewer& copier = viewers_[viewer];
        const size_t queued = queue_.Size(viewer);
        const size_t copied = copier.copied.size();
        InputPacket chunk;
        chunk.msg = static_cast<uint32_t>(InputControlCode::ClipboardChunk);
        chunk.value = ++copies_;
        chunk.pointerOrValue = size;
        chunk.payloadType = 1;
        copier.clipboard->OnInputChunk(chunk, std::vector<uint8_t>(size, 'x'));
        if (queue_.Size(viewer) != queued) {
            return "the copy took room in the viewer's lane";
        }
        if (copier.copied.size() != copied + 1 || copier.copied.back() != size) {
            return "the copy never reached the clipboard";
        }
        return std::nullopt;
    }

    std::optional<std::string> Consume(size_t count) {
        Note(std::string("the desktop takes ") +
             (count == kAll ? std::string("all") : std::to_string(count)) + " commands" +
             (running_ ? "" : ", but its pipeline is stopped"));
        for (size_t i = 0; i < count && running_; ++i) {
            RemoteCommand command;
            if (!queue_.Pop(command, 0)) {
                break;
            }
            if (std::optional<std::string> broken = Served(command)) {
                return broken;
            }
            CarryOutRemoteCommand(command, pointer_, targets_);
        }
        return std::nullopt;
    }

    // The lane served waited its turn, and a departed viewer's command only lets go.
    std::optional<std::string> Served(const RemoteCommand& command) {
        if (gone_.contains(command.viewer) &&
            command.kind != RemoteCommandKind::kReleaseHeldInput) {
            return Name(command.viewer) + " left, yet its input was carried out";
        }
        for (auto& [waiting, served] : waitedFor_) {
            if (waiting != command.viewer && ++served[command.viewer] > 1) {
                return Name(waiting) + "'s command waited for two of " + Name(command.viewer) +
                       "'s";
            }
        }
        waitedFor_.erase(command.viewer);
        return std::nullopt;
    }

    void Leave(uint64_t viewer) {
        if (!viewers_.contains(viewer)) {
            return;
        }
        Note(Name(viewer) + " leaves");
        queue_.Leave(viewer);
        viewers_.erase(viewer);
        gone_.insert(viewer);
    }

    void StopOrStart() {
        if (!running_) {
            Note("the pipeline starts");
            queue_.Resume();
            running_ = true;
            return;
        }
        if (!viewers_.empty()) {
            return;
        }
        Note("the pipeline stops");
        queue_.Stop();
        input_.ReleaseAll();
        running_ = false;
    }

    std::optional<std::string> CheckLanes() {
        for (uint64_t viewer = kFirstViewer; viewer < kFirstViewer + 3; ++viewer) {
            const size_t queued = queue_.Size(viewer);
            if (queued > RemoteInteractionQueue::kViewerBound) {
                return Name(viewer) + "'s lane holds " + std::to_string(queued) + " commands";
            }
            // Waiting counts from when the lane holds something.
            if (queued == 0) {
                waitedFor_.erase(viewer);
            } else {
                waitedFor_.try_emplace(viewer);
            }
        }
        if (running_ && queue_.Size() == 0) {
            return CheckNothingStuck();
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckNothingStuck() {
        for (const char* place : {"AC01", "AB05", "LFSH"}) {
            if (injector_.KeyDown(place) &&
                std::none_of(viewers_.begin(), viewers_.end(), [place](const auto& entry) {
                    return entry.second.keys.contains(place);
                })) {
                return std::string(place) + " is down on the desktop, though nobody holds it";
            }
        }
        if (injector_.ButtonDown(platform::PointerButton::kLeft) &&
            std::none_of(viewers_.begin(), viewers_.end(),
                         [](const auto& entry) { return entry.second.leftButton; })) {
            return "the left button is down on the desktop, though nobody holds it";
        }
        return std::nullopt;
    }

    platform::RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    DiscardedActivity activity_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
    const ActionClipboard actionClipboard_;
    HostConnections connections_;
    const InteractionTargets targets_{input_, actionClipboard_, connections_};
    RemotePointer pointer_;
    RemoteInteractionQueue queue_;
    bool running_ = true;
    const std::string tag_ = "model viewer";
    std::map<uint64_t, Viewer> viewers_;
    // Viewers that left and have not come back.
    std::set<uint64_t> gone_;
    // Per viewer whose lane holds something: the commands of each other lane served
    // since its own was last served.
    std::map<uint64_t, std::map<uint64_t, int>> waitedFor_;
    uint64_t copies_ = 0;
    std::string played_;
};

}  // namespace velmor::test
