#pragma once

// The clipboard between a host and a viewer, checked against what a person expects. Two
// ends, each with its own clipboard, receive folder and clipboard sync, play random
// sequences of copies on either end, the viewer dialling the host, a person ending the
// session, the link failing and coming back, an application stopping and going on and an
// end giving a silent session up, and each end's clipboard watcher (the host's push
// loop), reader and apply worker taking one step at a time, side by side. Each end runs
// the real ClipboardExchange of its session and the real chunk reassembly, and tells how
// its session ended with the connection's own record of it (the host's
// HostConnectionState, the viewer's ViewerSession): the driver plays what the threads and
// the network do, never what the program decides. What one end sends waits in the other's
// inbox, in order, until the other reads it; the link holds it while it is down, and it is
// lost once the connection it belongs to is closed at the reading end.
//
// The rules a person expects:
// - a new session replaces neither end's clipboard: a copy made before it opened crosses
//   only as one owed (below);
// - a copy made during a session is taken by the other end as it arrives (a file too
//   large for the other end is refused there), and once everything has settled the other
//   end holds the last copy made at either end, unless a later one crossed it;
// - an end owes the other its copy when that copy did not reach the other end in the
//   session it was made in, however that ended, or was made after a session that was cut
//   as the person at that end saw it (neither person ended it: not the one here, and no
//   word came from the other end); in the next session the owed copy crosses, unless the
//   other end owes one too, or its clipboard changed since its own session ended or
//   since the new one opened: then each keeps its own, as neither can tell which came
//   later;
// - nobody gets back a copy the other end did not copy, and no copy is taken twice.
// Each copy is checked as it is applied, and the whole once everything has settled.
//
// Header only: the model test and the fuzz target that drives it from its bytes share it.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/chunk_reassembly.h"
#include "clipboard/clipboard_exchange.h"
#include "clipboard/clipboard_sync.h"
#include "foundation/wire_bytes.h"
#include "host/host_connection_state.h"
#include "platform/memory/clipboard_memory.h"
#include "protocol/clipboard_chunk_message.h"
#include "tests/support/model_steps.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_ending.h"

namespace velmor::test::clipmodel {

enum class Side : uint8_t { kHost, kViewer };

inline Side Other(Side side) {
    return side == Side::kHost ? Side::kViewer : Side::kHost;
}

inline const char* Name(Side side) {
    return side == Side::kHost ? "host" : "viewer";
}

// What a copy holds. A large file is more than the receiving end takes in a transfer.
enum class Copied : uint8_t { kText, kLongText, kFile, kLargeFile, kFolder };
inline constexpr int kCopyKinds = 5;

struct ClipStep {
    enum class Kind : uint8_t {
        kCopy,       // the person at the actor's end copies something new (`what`)
        kCopyAgain,  // ... copies anew what its clipboard holds
        kDial,       // the viewer dials the host
        kClose,      // the person at the actor's end ends the session
        kLinkCut,    // the link stops carrying anything, both ways
        kLinkBack,   // and carries again what waited
        kStop,       // the actor's application stops, as a suspended machine stops it
        kContinue,   // and goes on
        kGiveUp,     // the actor heard nothing for its silence limit and gives up
        kWatch,      // the actor's clipboard watcher (the host's push loop) looks once
        kRead,       // the actor's reader takes the next message that reached it
        kApply,      // the actor's apply worker applies the payload that waits
        kSettle,     // every thread runs until nothing moves
        kCount
    };
    Kind kind = Kind::kSettle;
    uint8_t actor = 0;  // 0 the host, 1 the viewer
    uint8_t what = 0;   // a copy's Copied, modulo kCopyKinds

    Side At() const { return actor % 2 == 0 ? Side::kHost : Side::kViewer; }
};

inline std::string Describe(const ClipStep& step) {
    using Kind = ClipStep::Kind;
    const std::string who = Name(step.At());
    switch (step.kind) {
        case Kind::kCopy: {
            static const char* const kWhat[] = {"a text", "a long text", "a file",
                                                "a file too large for the other end", "a folder"};
            return who + " copies " + kWhat[step.what % kCopyKinds];
        }
        case Kind::kCopyAgain:
            return who + " copies anew what its clipboard holds";
        case Kind::kDial:
            return "viewer dials host";
        case Kind::kClose:
            return who + " ends the session";
        case Kind::kLinkCut:
            return "the link fails";
        case Kind::kLinkBack:
            return "the link is back";
        case Kind::kStop:
            return who + " stops";
        case Kind::kContinue:
            return who + " continues";
        case Kind::kGiveUp:
            return who + " gives the silent session up";
        case Kind::kWatch:
            return who + "'s watcher looks";
        case Kind::kRead:
            return who + " reads";
        case Kind::kApply:
            return who + " applies";
        case Kind::kSettle:
            return "everything settles";
        case Kind::kCount:
            break;
    }
    return "?";
}

inline std::string Describe(const std::vector<ClipStep>& steps) {
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i) {
        text += std::to_string(i + 1) + ". " + Describe(steps[i]) + "\n";
    }
    return text;
}

using CopyCounts = std::map<uint32_t, int>;

// How a payload that arrived stands to the rules.
enum class Arrival : uint8_t {
    kInSession,  // a copy the other end made in this session
    kOwed,       // the copy the other end owed as this session opened
    kStale,      // any other: one that reached this end before, or not the other end's own
};

// What a person expects of the two ends. Copies are numbered; each end starts with a
// copy of its own on its clipboard (1 on the host, 2 on the viewer).
class Expected {
  public:
    Expected() {
        Copied(Side::kHost, 1, false);
        Copied(Side::kViewer, 2, false);
    }

    uint32_t Present(Side side) const { return At(side).present; }

    void Copied(Side side, uint32_t copy, bool large) {
        End& end = Own(side);
        actions_.push_back({copy, side, end.connection,
                            end.connection < 0 && end.hadSession && end.lastCut, large});
        end.present = copy;
        end.local = actions_.size() - 1;
        (end.connection < 0 ? end.changedSinceEnd : end.changedSinceOpen) = true;
    }
    void CopiedAgain(Side side) { Copied(side, At(side).present, LargeCopy(At(side).present)); }

    // The end's session opened, in the dial numbered `connection`.
    void Opened(Side side, int connection) {
        End& end = Own(side);
        end.owed = Owes(side) ? end.local : std::nullopt;
        end.accepts = end.hadSession && !Owes(side) && !end.changedSinceEnd;
        end.connection = connection;
        end.changedSinceOpen = false;
        end.sawEnding = false;
    }
    // The other end's word that its person ended the session reached this end.
    void SawEnding(Side side) { Own(side).sawEnding = true; }
    void Ended(Side side, bool endedHere) {
        End& end = Own(side);
        end.lastCut = !endedHere && !end.sawEnding;
        end.connection = -1;
        end.hadSession = true;
        end.changedSinceEnd = false;
    }

    // The copy made at `side` that a payload it sends now, carrying `copy`, brings: the
    // one its clipboard holds, when it was made there.
    std::optional<size_t> Sending(Side side, uint32_t copy) const {
        const End& end = At(side);
        return end.present == copy ? end.local : std::nullopt;
    }

    // The end's reader took whole a payload that brings `action` (see Sending).
    Arrival Read(Side side, std::optional<size_t> action) {
        if (!action) {
            return Arrival::kStale;
        }
        Action& made = actions_[*action];
        made.reached = true;
        if (made.connection == At(side).connection) {
            return Arrival::kInSession;
        }
        return At(Other(side)).owed == action ? Arrival::kOwed : Arrival::kStale;
    }

    // The end applied a payload carrying `copy`; what the rules make of it, empty when
    // it took and refused as they say.
    std::optional<std::string> Applied(Side side, uint32_t copy, Arrival arrival, bool taken,
                                       bool refused) {
        End& end = Own(side);
        const bool large = LargeCopy(copy);
        bool expectTaken = false;
        bool expectRefused = false;
        const bool crosses = arrival == Arrival::kInSession ||
                             (arrival == Arrival::kOwed && end.accepts && !end.changedSinceOpen);
        if (crosses) {
            expectRefused = large;
            expectTaken = !large && end.present != copy;
        }
        // A file it refused may come again and be refused again when two copies of it were
        // sent and the word of which one arrived was lost with a session: the sender
        // cannot tell, and sends it once more.
        const bool refusedAgain =
            arrival == Arrival::kStale && refused && !taken && end.refused.count(copy) != 0;
        std::string broken;
        if ((taken != expectTaken || refused != expectRefused) && !refusedAgain) {
            static const char* const kArrival[] = {"made in this session", "owed from before",
                                                   "not owed"};
            broken = std::string(Name(side)) +
                     (taken     ? " took"
                      : refused ? " refused"
                                : " kept out") +
                     " copy " + std::to_string(copy) + " (" + kArrival[static_cast<int>(arrival)] +
                     "), expected it " +
                     (expectTaken     ? "taken"
                      : expectRefused ? "refused"
                                      : "kept out") +
                     "\n";
        }
        if (taken) {
            end.present = copy;
            end.local.reset();
            end.changedSinceOpen = true;
        }
        if (refused) {
            ++end.refused[copy];
            for (size_t i = actions_.size(); i-- > 0;) {
                if (actions_[i].copy == copy && actions_[i].side != side) {
                    actions_[i].refusedThere = true;
                    break;
                }
            }
        }
        return broken.empty() ? std::nullopt : std::optional(broken);
    }

    // Everything has settled in a session both ends are in: each holds the last copy
    // made at the other in it, unless it made a later one itself, and the owed copy that
    // crosses has crossed.
    std::string Settled() const {
        std::string text;
        for (const Side side : {Side::kHost, Side::kViewer}) {
            const End& end = At(side);
            const End& other = At(Other(side));
            if (!end.local) {
                continue;
            }
            const Action& action = actions_[*end.local];
            const bool inSession = action.connection == end.connection;
            const bool owedCrosses =
                end.owed == end.local && other.accepts && !other.changedSinceOpen;
            // A copy the other end made since stands in its place.
            const bool crossedByLater = other.local && *other.local > *end.local;
            if ((inSession || owedCrosses) && other.present != action.copy &&
                !action.refusedThere && !crossedByLater) {
                text += std::string(Name(Other(side))) + " never got copy " +
                        std::to_string(action.copy) + " (" +
                        (inSession ? "made in this session" : "owed from before") + ")\n";
            }
        }
        return text;
    }

  private:
    // One copy made at an end and how it fared.
    struct Action {
        uint32_t copy = 0;
        Side side = Side::kHost;
        // The dial whose session was open at its end as it was made; -1 outside one.
        int connection = -1;
        // Made outside a session, after one its end saw cut.
        bool afterCut = false;
        bool large = false;
        // The other end read it whole since it was made.
        bool reached = false;
        bool refusedThere = false;
    };
    struct End {
        uint32_t present = 0;
        // The copy made here that present is; empty when it came from the other end.
        std::optional<size_t> local;
        int connection = -1;
        bool hadSession = false;
        bool sawEnding = false;
        bool lastCut = false;
        bool changedSinceEnd = false;
        // As its session opened: the copy it owed, and whether it takes the other's.
        std::optional<size_t> owed;
        bool accepts = false;
        bool changedSinceOpen = false;
        // How often it refused each copy, by copy number.
        CopyCounts refused;
    };

    End& Own(Side side) { return ends_[static_cast<int>(side)]; }
    const End& At(Side side) const { return ends_[static_cast<int>(side)]; }

    bool LargeCopy(uint32_t copy) const {
        for (const Action& action : actions_) {
            if (action.copy == copy) {
                return action.large;
            }
        }
        return false;
    }

    bool Owes(Side side) const {
        const End& end = At(side);
        if (!end.local) {
            return false;
        }
        const Action& action = actions_[*end.local];
        return !action.reached && (action.connection >= 0 || action.afterCut);
    }

    End ends_[2];
    std::vector<Action> actions_;
};

// A folder of its own, removed with its content: in memory where the machine has a
// memory file system, as received files are synced to their disk.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(memory, error) && access(memory.c_str(), W_OK) == 0
                ? memory
                : std::filesystem::temp_directory_path();
        std::string pattern = base / "velmor-clip-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The copy number a text or a file's path carries: "copy 7", ".../copy-7.txt",
// ".../copy-7/inside.txt".
inline uint32_t CopyNumber(std::string_view text) {
    const size_t file = text.rfind("copy-");
    const size_t at =
        file != std::string_view::npos ? file + 5 : (text.starts_with("copy ") ? 5 : text.size());
    return static_cast<uint32_t>(std::strtoul(std::string(text.substr(at)).c_str(), nullptr, 10));
}

// The copy a payload carries: its text, or its first file's name.
inline uint32_t CopyNumber(const ClipboardPayload& payload) {
    const std::span<const uint8_t> body = payload.bytes;
    if (payload.type != static_cast<uint8_t>(ClipboardPayloadType::kFiles)) {
        return CopyNumber(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    if (body.size() < 8) {
        return 0;
    }
    const uint32_t length = LoadU32(body, 4);
    return body.size() < 8 + size_t{length}
               ? 0
               : CopyNumber(
                     std::string_view(reinterpret_cast<const char*>(body.data() + 8), length));
}

// What travels from one end to the other, in the order it was sent.
struct Wire {
    enum class Kind : uint8_t {
        kAccepted,  // the host admitted the viewer: its session opens
        // The sender keeps the clipboard through a cut; `value` the last copy it read (a mark).
        kCatchUp,
        // The sender's announcements are over: the viewer's video codecs, the host's build.
        kAnnounced,
        kChunk,    // a clipboard chunk as written on the wire
        kReceipt,  // the sender read whole the copy `value` names
        kEnding,   // the person at the sending end ended the session
        kClosed,   // the sending end closed the connection
    };
    Kind kind = Kind::kChunk;
    std::vector<uint8_t> chunk;
    uint32_t value = 0;
    // The copy a payload's chunks bring, as the model numbers copies (Expected::Sending).
    std::optional<size_t> action;

    static Wire Of(Kind kind, uint32_t value = 0) {
        Wire wire;
        wire.kind = kind;
        wire.value = value;
        return wire;
    }
};

// One end: its clipboard, its receive folder, its clipboard sync and, while it is in a
// session, that session's exchange with the other end and the threads' state around it.
class Machine {
  public:
    explicit Machine(Side side)
        : side_(side),
          sync_([clipboard = clipboard_] { return clipboard; },
                [this] { return folder_.Path() / "received"; }, Gate()) {
        std::filesystem::create_directories(folder_.Path() / "copied");
        std::filesystem::create_directories(folder_.Path() / "received");
        Copy(side == Side::kHost ? 1 : 2, Copied::kText);
    }

    // A payload the reader finished, waiting for the apply worker (a newer one replaces it).
    struct Waiting {
        ClipboardPayload payload;
        uint32_t copy = 0;
        Arrival arrival = Arrival::kStale;
    };
    // The session, while its connection is open at this end.
    struct Session {
        Session(ClipboardSync& sync, const std::string& key) : exchange(sync, key) {}
        ClipboardExchange exchange;
        ClipboardChunkReassembly chunks;
        std::optional<Waiting> waiting;
        // How the host's side or the viewer's side of the connection ended.
        HostConnectionState host;
        ViewerSession viewer;
        // The host's push loop began: its notices went.
        bool pushing = false;
    };

    Side side() const { return side_; }
    bool awake = true;
    // The viewer dialled and waits for the host's verdict.
    bool dialling = false;
    // Stopped since its reader last read: a silence it finds on going on may be its own.
    bool sleptSinceRead = false;
    std::unique_ptr<Session> session;
    std::deque<Wire> inbox;

    // Open to what the other end sends: in a session, or dialling.
    bool Reachable() const { return session != nullptr || dialling; }

    void Open() {
        session = std::make_unique<Session>(sync_, side_ == Side::kHost ? "viewer" : "host");
    }

    void Copy(uint32_t copy, Copied copied) {
        const std::string name = "copy " + std::to_string(copy);
        switch (copied) {
            case Copied::kText:
                clipboard_->WriteText(name);
                return;
            case Copied::kLongText:
                // Two chunks on the wire.
                clipboard_->WriteText(name + "\n" + std::string(kClipboardChunkBytes + 100, '.'));
                return;
            case Copied::kFile:
            case Copied::kLargeFile: {
                const auto path =
                    folder_.Path() / "copied" / ("copy-" + std::to_string(copy) + ".txt");
                std::ofstream(path, std::ios::binary)
                    << name << std::string(copied == Copied::kLargeFile ? kGateBytes : 0, '.');
                clipboard_->WriteFiles({path.string()});
                return;
            }
            case Copied::kFolder: {
                const auto folder = folder_.Path() / "copied" / ("copy-" + std::to_string(copy));
                std::filesystem::create_directories(folder);
                std::ofstream(folder / "inside.txt", std::ios::binary) << name;
                clipboard_->WriteFiles({folder.string()});
                return;
            }
        }
    }

    void CopyAgain() {
        const platform::ClipboardContent content = clipboard_->Snapshot();
        if (!content.filePaths.empty()) {
            clipboard_->WriteFiles(content.filePaths);
        } else {
            clipboard_->WriteText(content.text.value_or(""));
        }
    }

    // The copy the clipboard holds.
    uint32_t Holds() {
        const platform::ClipboardContent content = clipboard_->Snapshot();
        if (!content.filePaths.empty()) {
            return CopyNumber(content.filePaths.front());
        }
        return CopyNumber(content.text.value_or(""));
    }

  private:
    static constexpr size_t kGateBytes = 64 << 10;

    static ReceivedFilesGate Gate() {
        ReceivedFilesLimits limits;
        limits.maxBytes = kGateBytes;
        limits.minFreeBytes = 0;
        limits.minFreePercent = 0;
        return ReceivedFilesGate(limits, [](const std::filesystem::path&) {
            return std::optional(DiskSpace{1ull << 40, 1ull << 40});
        });
    }

    Side side_;
    ScratchFolder folder_;
    std::shared_ptr<platform::MemoryClipboard> clipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    ClipboardSync sync_;
};

// The two ends, the link between them and the model, played step by step.
class ClipboardModel {
  public:
    using Kind = ClipStep::Kind;

    // Plays `step` when it can happen now (a step that cannot is skipped); what broke a
    // rule, if anything did.
    std::optional<std::string> Step(const ClipStep& step) {
        if (!Allows(step)) {
            return std::nullopt;
        }
        played_.push_back(step);
        broken_.clear();
        Machine& own = At(step.At());
        switch (step.kind) {
            case Kind::kCopy: {
                const uint32_t copy = nextCopy_++;
                const auto copied = static_cast<Copied>(step.what % kCopyKinds);
                own.Copy(copy, copied);
                expected_.Copied(own.side(), copy, copied == Copied::kLargeFile);
                break;
            }
            case Kind::kCopyAgain:
                own.CopyAgain();
                expected_.CopiedAgain(own.side());
                break;
            case Kind::kDial:
                ++dials_;
                host_.Open();
                expected_.Opened(Side::kHost, dials_);
                viewer_.dialling = true;
                viewer_.inbox.push_back(Wire::Of(Wire::Kind::kAccepted));
                break;
            case Kind::kClose:
                Close(own);
                break;
            case Kind::kLinkCut:
            case Kind::kLinkBack:
                linkUp_ = step.kind == Kind::kLinkBack;
                break;
            case Kind::kStop:
                own.awake = false;
                own.sleptSinceRead = true;
                break;
            case Kind::kContinue:
                own.awake = true;
                break;
            case Kind::kGiveUp:
                GiveUp(own);
                break;
            case Kind::kWatch:
                Watch(own);
                break;
            case Kind::kRead:
                Read(own);
                break;
            case Kind::kApply:
                Apply(own);
                break;
            case Kind::kSettle:
                Settle();
                break;
            case Kind::kCount:
                break;
        }
        for (const Side side : {Side::kHost, Side::kViewer}) {
            const uint32_t holds = At(side).Holds();
            if (holds != expected_.Present(side)) {
                broken_ += std::string(Name(side)) + " holds copy " + std::to_string(holds) +
                           ", expected copy " + std::to_string(expected_.Present(side)) + "\n";
            }
        }
        return broken_.empty() ? std::nullopt : std::optional(broken_);
    }

    std::string Played() const { return "\n" + Describe(played_); }

    // Plays `steps` on two fresh ends; the first broken rule, after the steps played.
    static std::optional<std::string> Play(const std::vector<ClipStep>& steps) {
        ClipboardModel model;
        return PlaySteps(model, steps);
    }

    bool Allows(const ClipStep& step) const {
        const Machine& own = At(step.At());
        const Machine& other = At(Other(step.At()));
        switch (step.kind) {
            case Kind::kCopy:
            case Kind::kCopyAgain:
            case Kind::kStop:
                return own.awake;
            case Kind::kContinue:
                return !own.awake;
            case Kind::kDial:
                return host_.awake && viewer_.awake && linkUp_ && !host_.Reachable() &&
                       !viewer_.Reachable();
            case Kind::kClose:
                return own.awake && own.session != nullptr;
            case Kind::kLinkCut:
                return linkUp_;
            case Kind::kLinkBack:
                return !linkUp_;
            case Kind::kGiveUp:
                return own.awake && own.Reachable() && Silent(own, other);
            case Kind::kWatch:
                return own.awake && own.session != nullptr;
            case Kind::kRead:
                return CanRead(own);
            case Kind::kApply:
                return own.awake && own.session != nullptr && own.session->waiting.has_value();
            case Kind::kSettle:
                return true;
            case Kind::kCount:
                break;
        }
        return false;
    }

  private:
    Machine& At(Side side) { return side == Side::kHost ? host_ : viewer_; }
    const Machine& At(Side side) const { return side == Side::kHost ? host_ : viewer_; }
    Machine& OtherOf(const Machine& end) { return At(Other(end.side())); }

    // Nothing has come to `own` for its silence limit: the link is down, the other end
    // is stopped, or (for a host that was stopped itself) only the connection's end waits
    // unread, which the host's silence check does not count as something heard.
    bool Silent(const Machine& own, const Machine& other) const {
        for (const Wire& wire : own.inbox) {
            if (linkUp_ && wire.kind != Wire::Kind::kClosed) {
                return false;
            }
        }
        return !linkUp_ || !other.awake ||
               (own.side() == Side::kHost && !other.Reachable() && own.sleptSinceRead);
    }

    bool CanRead(const Machine& own) const {
        return own.awake && linkUp_ && own.Reachable() && !own.inbox.empty();
    }

    void Send(Machine& from, Wire wire) {
        Machine& to = OtherOf(from);
        if (to.Reachable()) {
            to.inbox.push_back(std::move(wire));
        }
    }

    // Sends what the session's exchange offers; true when something went.
    bool Watch(Machine& own) {
        Machine::Session& session = *own.session;
        bool sent = false;
        if (own.side() == Side::kHost && !session.pushing) {
            session.pushing = true;
            Announce(own);
            sent = true;
        }
        const ClipboardOffer offer = session.exchange.Poll();
        if (offer.payload) {
            const ClipboardPayload& payload = *offer.payload;
            const auto action = expected_.Sending(own.side(), CopyNumber(payload));
            for (size_t i = 0; i < ClipboardChunkCount(payload.bytes.size()); ++i) {
                auto chunk = EncodeClipboardChunk(payload.type, payload.hash, payload.bytes,
                                                  static_cast<uint16_t>(i), payload.catchUp);
                Wire wire = Wire::Of(Wire::Kind::kChunk);
                wire.chunk = std::move(*chunk);
                wire.action = action;
                Send(own, std::move(wire));
            }
            sent = true;
        }
        return sent;
    }

    // The end says it keeps the clipboard through a cut, and ends what it announces.
    void Announce(Machine& own) {
        Send(own, Wire::Of(Wire::Kind::kCatchUp, own.session->exchange.LastRead()));
        Send(own, Wire::Of(Wire::Kind::kAnnounced));
    }

    void Read(Machine& own) {
        Wire wire = std::move(own.inbox.front());
        own.inbox.pop_front();
        own.sleptSinceRead = false;
        switch (wire.kind) {
            case Wire::Kind::kAccepted:
                own.dialling = false;
                own.Open();
                expected_.Opened(own.side(), dials_);
                Announce(own);
                return;
            case Wire::Kind::kCatchUp:
                own.session->exchange.PeerCatchesUp(true, wire.value);
                return;
            case Wire::Kind::kAnnounced:
                own.session->exchange.PeerCatchesUp(false);
                return;
            case Wire::Kind::kChunk:
                ReadChunk(own, wire.chunk, wire.action);
                return;
            case Wire::Kind::kReceipt:
                own.session->exchange.PeerReceived(wire.value);
                return;
            case Wire::Kind::kEnding:
                if (own.side() == Side::kViewer) {
                    own.session->viewer.remoteEnding = true;
                } else {
                    own.session->host.viewerEnded = true;
                }
                expected_.SawEnding(own.side());
                return;
            case Wire::Kind::kClosed:
                if (own.side() == Side::kHost) {
                    own.session->host.NoteEnd(HostSessionEnd::kViewerLeft);
                }
                TearDown(own, false);
                return;
        }
    }

    void ReadChunk(Machine& own, std::span<const uint8_t> chunk, std::optional<size_t> action) {
        Machine::Session& session = *own.session;
        const auto header = ParseClipboardChunkHeader(chunk);
        if (!header || session.chunks.Accept(*header, chunk.subspan(kClipboardChunkHeaderSize)) !=
                           ClipboardChunkReassembly::Step::kCompleted) {
            return;
        }
        ClipboardPayload payload = session.chunks.TakeCompleted();
        if (const auto receipt = session.exchange.Received(payload)) {
            Send(own, Wire::Of(Wire::Kind::kReceipt, *receipt));
        }
        const uint32_t copy = CopyNumber(payload);
        session.waiting =
            Machine::Waiting{std::move(payload), copy, expected_.Read(own.side(), action)};
    }

    void Apply(Machine& own) {
        Machine::Session& session = *own.session;
        Machine::Waiting waiting = std::move(*session.waiting);
        session.waiting.reset();
        const ApplyOutcome outcome = session.exchange.Apply(std::move(waiting.payload));
        if (auto broken = expected_.Applied(own.side(), waiting.copy, waiting.arrival,
                                            outcome.applied, outcome.refusal.has_value())) {
            broken_ += *broken;
        }
    }

    void Close(Machine& own) {
        if (own.side() == Side::kHost) {
            own.session->host.NoteEnd(HostSessionEnd::kEndedHere);
        } else {
            own.session->viewer.CloseAsAsked();
        }
        Send(own, Wire::Of(Wire::Kind::kEnding));
        TearDown(own, true);
    }

    void GiveUp(Machine& own) {
        if (own.dialling) {
            own.dialling = false;
            own.inbox.clear();
            Send(own, Wire::Of(Wire::Kind::kClosed));
            return;
        }
        if (own.side() == Side::kHost) {
            own.session->host.NoteEnd(HostSessionEnd::kViewerSilent);
        } else {
            own.session->viewer.hostSilent = true;
        }
        TearDown(own, false);
    }

    // The connection ends at `own`: what waits is applied, the session remembered as its
    // end tells, and the other end is sent the close.
    void TearDown(Machine& own, bool endedHere) {
        Machine::Session& session = *own.session;
        if (session.waiting) {
            Apply(own);
        }
        session.exchange.End(own.side() == Side::kHost ? session.host.EndedByCut()
                                                       : EndedByCut(session.viewer));
        own.session.reset();
        own.inbox.clear();
        expected_.Ended(own.side(), endedHere);
        Send(own, Wire::Of(Wire::Kind::kClosed));
    }

    // Every thread of both ends runs until nothing moves; when both are then in one
    // session with nothing in flight, the model is checked whole.
    void Settle() {
        for (bool moved = true; moved;) {
            moved = false;
            for (const Side side : {Side::kHost, Side::kViewer}) {
                Machine& end = At(side);
                while (CanRead(end)) {
                    Read(end);
                    moved = true;
                }
                if (end.awake && end.session && end.session->waiting) {
                    Apply(end);
                    moved = true;
                }
                if (end.awake && end.session && Watch(end)) {
                    moved = true;
                }
            }
        }
        const bool settled = linkUp_ && host_.awake && viewer_.awake && host_.session &&
                             viewer_.session && host_.inbox.empty() && viewer_.inbox.empty();
        if (settled) {
            broken_ += expected_.Settled();
        }
    }

    Machine host_{Side::kHost};
    Machine viewer_{Side::kViewer};
    Expected expected_;
    bool linkUp_ = true;
    int dials_ = 0;
    uint32_t nextCopy_ = 3;
    std::vector<ClipStep> played_;
    std::string broken_;
};

inline std::vector<ClipStep> ClipStepsFromBytes(std::span<const uint8_t> bytes) {
    return StepsFromBytes<ClipStep>(bytes, 2);
}

// Copies and the threads' steps most often; sessions begun and ended, the link and the
// applications failing less.
inline std::vector<ClipStep> RandomClipSteps(uint32_t seed, size_t count) {
    return RandomSteps<ClipStep>(seed, count, 2, {10, 3, 4, 2, 2, 3, 2, 3, 4, 10, 14, 8, 6});
}

}  // namespace velmor::test::clipmodel
