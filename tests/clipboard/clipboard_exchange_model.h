#pragma once

// The clipboard between a host and a viewer, checked against what a person expects: two
// ends, each with its own clipboard, receive folder and clipboard sync, play random
// sequences of copies on either side, new sessions, sessions cut and resumed, an
// application stopped and continued and files the receiver refuses. Each end runs the
// real ClipboardExchange of its session; what one sends reaches the other in real
// chunks, through the real reassembly. After every step both ends must hold what the
// model says, and each must have taken and refused each copy as often as the model says.
//
// The rule: opening a new session replaces neither end's present copy and brings nobody's
// own copy back; a copy made while a session was open, or while it was cut, arrives once
// (when both ends copied while it was cut, each keeps its own: neither can tell which
// came later); never an older copy over a newer one; a refused copy is not sent again
// until the person copies it anew.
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
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/chunk_reassembly.h"
#include "clipboard/clipboard_exchange.h"
#include "clipboard/clipboard_sync.h"
#include "foundation/wire_bytes.h"
#include "platform/memory/clipboard_memory.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor::test::clipmodel {

enum class Side : uint8_t { kHost, kViewer };

inline Side Other(Side side) {
    return side == Side::kHost ? Side::kViewer : Side::kHost;
}

inline const char* Name(Side side) {
    return side == Side::kHost ? "host" : "viewer";
}

enum class Move : uint8_t {
    kCopy,       // the person at `side` copies something new
    kCopyAgain,  // the person at `side` copies anew what its clipboard holds
    kDial,       // the viewer dials the host: a new session
    kClose,      // the person at `side` ends the session
    kLinkLost,   // the link breaks: both ends give the session up
    kStop,       // `side`'s application stops, as a suspended machine stops it
    kContinue,   // and goes on
    kGiveUp,     // `side` gives the session up: nothing came from the stopped other end
};
inline constexpr int kMoves = 8;

// What a copy holds. A large file is more than the receiving end takes in a transfer.
enum class Copied : uint8_t { kText, kLongText, kFile, kLargeFile, kFolder };
inline constexpr int kCopyKinds = 5;

struct Step {
    Move move = Move::kCopy;
    Side side = Side::kViewer;
    Copied copied = Copied::kText;
};

inline std::string Describe(const Step& step) {
    const std::string who = Name(step.side);
    switch (step.move) {
        case Move::kCopy: {
            static const char* const kWhat[] = {"a text", "a long text", "a file",
                                                "a file too large for the other end", "a folder"};
            return who + " copies " + kWhat[static_cast<int>(step.copied)];
        }
        case Move::kCopyAgain:
            return who + " copies anew what its clipboard holds";
        case Move::kDial:
            return "viewer dials host";
        case Move::kClose:
            return who + " ends the session";
        case Move::kLinkLost:
            return "the link breaks";
        case Move::kStop:
            return who + " stops";
        case Move::kContinue:
            return who + " continues";
        case Move::kGiveUp:
            return who + " gives the session up";
    }
    return "?";
}

inline std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i) {
        text += std::to_string(i + 1) + ". " + Describe(steps[i]) + "\n";
    }
    return text;
}

// How often an end took (applied) and refused each copy, by copy number.
using CopyCounts = std::map<uint32_t, int>;

// What a person expects of the two ends. Copies are numbered; each end starts with a
// copy of its own on its clipboard (1 on the host, 2 on the viewer).
class Model {
  public:
    struct End {
        uint32_t present = 0;
        bool awake = true;
        bool inSession = false;
        bool hadSession = false;
        // How its last session ended: cut, or by a person.
        bool endedByCut = false;
        // Its clipboard changed after its last session ended.
        bool changedSinceEnd = false;
        // Copies sent to it while it was stopped, in order.
        std::deque<uint32_t> pending;
        CopyCounts taken;
        CopyCounts refused;
    };

    Model() {
        Own(Side::kHost).present = 1;
        Own(Side::kViewer).present = 2;
    }

    const End& At(Side side) const { return ends_[static_cast<int>(side)]; }

    bool Allows(const Step& step) const {
        const End& own = At(step.side);
        const End& other = At(Other(step.side));
        const bool open = own.inSession && other.inSession;
        const bool bothAwake = own.awake && other.awake;
        switch (step.move) {
            case Move::kCopy:
            case Move::kCopyAgain:
            case Move::kStop:
                return own.awake;
            case Move::kDial:
                return bothAwake && !own.inSession && !other.inSession;
            case Move::kClose:
            case Move::kLinkLost:
                return bothAwake && open;
            case Move::kContinue:
                return !own.awake;
            case Move::kGiveUp:
                return open && own.awake && !other.awake;
        }
        return false;
    }

    // Plays an allowed step; `copy` numbers a new copy.
    void Play(const Step& step, uint32_t copy) {
        End& own = Own(step.side);
        End& other = Own(Other(step.side));
        switch (step.move) {
            case Move::kCopy:
                largeFiles_[copy] = step.copied == Copied::kLargeFile;
                Made(step.side, copy);
                return;
            case Move::kCopyAgain:
                Made(step.side, own.present);
                return;
            case Move::kDial:
                Resume(Side::kHost);
                Resume(Side::kViewer);
                own.inSession = other.inSession = true;
                return;
            case Move::kClose:
                EndSession(own, false);
                EndSession(other, false);
                return;
            case Move::kLinkLost:
                EndSession(own, true);
                EndSession(other, true);
                return;
            case Move::kStop:
                own.awake = false;
                return;
            case Move::kContinue:
                own.awake = true;
                while (!own.pending.empty()) {
                    const uint32_t pending = own.pending.front();
                    own.pending.pop_front();
                    Deliver(step.side, pending);
                }
                if (own.inSession && !other.inSession) {
                    EndSession(own, true);
                }
                return;
            case Move::kGiveUp:
                EndSession(own, true);
                return;
        }
    }

  private:
    End& Own(Side side) { return ends_[static_cast<int>(side)]; }

    void Made(Side side, uint32_t copy) {
        End& own = Own(side);
        End& other = Own(Other(side));
        own.present = copy;
        if (!own.inSession) {
            own.changedSinceEnd = true;
            return;
        }
        // What the other end holds, or will once it goes on: a copy it has is not sent again.
        const bool coming =
            other.pending.empty() ? other.present == copy : other.pending.back() == copy;
        if (!coming) {
            Send(Other(side), copy);
        }
    }

    void Send(Side to, uint32_t copy) {
        End& end = Own(to);
        if (end.awake) {
            Deliver(to, copy);
        } else {
            end.pending.push_back(copy);
        }
    }

    void Deliver(Side to, uint32_t copy) {
        End& end = Own(to);
        if (largeFiles_[copy]) {
            ++end.refused[copy];
            return;
        }
        end.present = copy;
        ++end.taken[copy];
    }

    // A session after one that was cut: the copy made meanwhile on one end reaches the
    // other, whose clipboard still holds what it had; when both copied, each keeps its own.
    void Resume(Side side) {
        const End& own = At(side);
        const End& other = At(Other(side));
        if (own.endedByCut && own.changedSinceEnd && !other.changedSinceEnd &&
            other.present != own.present) {
            Deliver(Other(side), own.present);
        }
    }

    static void EndSession(End& end, bool cut) {
        end.inSession = false;
        end.hadSession = true;
        end.endedByCut = cut;
        end.changedSinceEnd = false;
    }

    End ends_[2];
    std::map<uint32_t, bool> largeFiles_;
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

// What travels from one end to the other: a clipboard chunk as written on the wire, or
// word that the files last sent were refused.
struct Wire {
    std::vector<uint8_t> chunk;
    bool refused = false;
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

// One end: its clipboard, its receive folder, its clipboard sync and, during a session,
// that session's exchange with the other end.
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

    bool awake = true;
    std::unique_ptr<ClipboardExchange> exchange;
    std::deque<Wire> inbox;
    CopyCounts taken;
    CopyCounts refused;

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

    void BeginSession() {
        chunks_.Reset();
        exchange =
            std::make_unique<ClipboardExchange>(sync_, side_ == Side::kHost ? "viewer" : "host");
    }

    void EndSession(bool cut) {
        exchange->End(cut);
        exchange.reset();
    }

    // Sends what the exchange offers into `to`'s inbox; true when it sent something.
    bool Offer(Machine& to) {
        const ClipboardOffer offer = exchange->Poll();
        if (!offer.payload) {
            return false;
        }
        const ClipboardPayload& payload = *offer.payload;
        for (size_t i = 0; i < ClipboardChunkCount(payload.bytes.size()); ++i) {
            auto chunk = EncodeClipboardChunk(payload.type, payload.hash, payload.bytes,
                                              static_cast<uint16_t>(i), payload.catchUp);
            to.inbox.push_back({std::move(*chunk), false});
        }
        return true;
    }

    // Takes the next message of the inbox; what it answers goes into `from`'s inbox while
    // `from` is still in the session.
    void Receive(Machine& from) {
        Wire wire = std::move(inbox.front());
        inbox.pop_front();
        if (wire.refused) {
            exchange->PeerRefused();
            return;
        }
        const auto header = ParseClipboardChunkHeader(wire.chunk);
        const std::span<const uint8_t> body =
            std::span<const uint8_t>(wire.chunk).subspan(kClipboardChunkHeaderSize);
        if (!header ||
            chunks_.Accept(*header, body) != ClipboardChunkReassembly::Step::kCompleted) {
            return;
        }
        ClipboardPayload payload = chunks_.TakeCompleted();
        const uint32_t copy = CopyNumber(payload);
        const ApplyOutcome outcome = exchange->Apply(std::move(payload));
        if (outcome.applied) {
            ++taken[Holds()];
        }
        if (outcome.refusal) {
            ++refused[copy];
            if (from.exchange) {
                from.inbox.push_back({{}, true});
            }
        }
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
    ClipboardChunkReassembly chunks_;
};

// Where the two ends first parted from the model.
struct Mismatch {
    // The steps played up to and including the one after which it showed.
    std::vector<Step> played;
    std::string what;
};

inline std::string Differences(const char* what, Side side, const CopyCounts& expected,
                               const CopyCounts& actual) {
    std::string text;
    for (const auto& [copy, count] : expected) {
        const auto found = actual.find(copy);
        const int real = found == actual.end() ? 0 : found->second;
        if (real != count) {
            text += std::string(Name(side)) + " " + what + " copy " + std::to_string(copy) + " " +
                    std::to_string(real) + " time(s), expected " + std::to_string(count) + "\n";
        }
    }
    for (const auto& [copy, count] : actual) {
        if (expected.find(copy) == expected.end()) {
            text += std::string(Name(side)) + " " + what + " copy " + std::to_string(copy) + " " +
                    std::to_string(count) + " time(s), expected never\n";
        }
    }
    return text;
}

// The two ends and the model, played step by step.
class TwoEnds {
  public:
    // Plays `step` if the model allows it now; the differences from the model after it,
    // empty when there are none.
    std::optional<std::string> Play(const Step& step) {
        if (!model_.Allows(step)) {
            return std::nullopt;
        }
        played_.push_back(step);
        const uint32_t copy = nextCopy_++;
        model_.Play(step, copy);
        Machine& own = At(step.side);
        Machine& other = At(Other(step.side));
        switch (step.move) {
            case Move::kCopy:
                own.Copy(copy, step.copied);
                break;
            case Move::kCopyAgain:
                own.CopyAgain();
                break;
            case Move::kDial:
                own.BeginSession();
                other.BeginSession();
                break;
            case Move::kClose:
            case Move::kLinkLost:
                own.EndSession(step.move == Move::kLinkLost);
                other.EndSession(step.move == Move::kLinkLost);
                break;
            case Move::kStop:
                own.awake = false;
                break;
            case Move::kContinue:
                own.awake = true;
                Settle();
                if (own.exchange && !other.exchange) {
                    own.EndSession(true);
                }
                break;
            case Move::kGiveUp:
                own.EndSession(true);
                break;
        }
        Settle();
        const std::string differences = Differences();
        return differences.empty() ? std::nullopt : std::optional(differences);
    }

    bool Allows(const Step& step) const { return model_.Allows(step); }
    const std::vector<Step>& Played() const { return played_; }

  private:
    Machine& At(Side side) { return side == Side::kHost ? host_ : viewer_; }

    // Lets each awake end in a session offer what it has and take what came, until
    // nothing moves.
    void Settle() {
        for (bool moved = true; moved;) {
            moved = false;
            for (const Side side : {Side::kHost, Side::kViewer}) {
                Machine& end = At(side);
                if (end.awake && end.exchange) {
                    moved = end.Offer(At(Other(side))) || moved;
                }
            }
            for (const Side side : {Side::kHost, Side::kViewer}) {
                Machine& end = At(side);
                while (end.awake && end.exchange && !end.inbox.empty()) {
                    end.Receive(At(Other(side)));
                    moved = true;
                }
            }
        }
    }

    std::string Differences() {
        std::string text;
        for (const Side side : {Side::kHost, Side::kViewer}) {
            const Model::End& expected = model_.At(side);
            Machine& end = At(side);
            if (end.Holds() != expected.present) {
                text += std::string(Name(side)) + " holds copy " + std::to_string(end.Holds()) +
                        ", expected copy " + std::to_string(expected.present) + "\n";
            }
            text += clipmodel::Differences("took", side, expected.taken, end.taken);
            text += clipmodel::Differences("refused", side, expected.refused, end.refused);
        }
        return text;
    }

    Model model_;
    Machine host_{Side::kHost};
    Machine viewer_{Side::kViewer};
    uint32_t nextCopy_ = 3;
    std::vector<Step> played_;
};

// Plays `steps` on two fresh ends; the first mismatch, if any.
inline std::optional<Mismatch> Check(const std::vector<Step>& steps) {
    TwoEnds run;
    for (const Step& step : steps) {
        if (auto differences = run.Play(step)) {
            return Mismatch{run.Played(), std::move(*differences)};
        }
    }
    return std::nullopt;
}

// A shorter sequence that still fails: steps are left out one at a time while the
// failure stays, until none can be; only the steps the model allowed are kept.
inline std::vector<Step> Shrink(std::vector<Step> steps) {
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (size_t i = steps.size(); i-- > 0;) {
            std::vector<Step> without = steps;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            if (auto failure = Check(without)) {
                steps = std::move(failure->played);
                shorter = true;
                break;
            }
        }
    }
    return steps;
}

inline Step StepFromByte(uint8_t byte) {
    return {static_cast<Move>(byte % kMoves), (byte & 0x08) != 0 ? Side::kHost : Side::kViewer,
            static_cast<Copied>((byte >> 4) % kCopyKinds)};
}

inline std::vector<Step> StepsFromBytes(std::span<const uint8_t> bytes) {
    std::vector<Step> steps;
    for (const uint8_t byte : bytes) {
        steps.push_back(StepFromByte(byte));
    }
    return steps;
}

// `count` steps drawn from `seed`: copies most often, sessions begun and ended, stops.
inline std::vector<Step> RandomSteps(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    // Weights of the moves in Move's order.
    std::discrete_distribution<int> move({30, 10, 15, 8, 6, 10, 12, 11});
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> copied(0, kCopyKinds - 1);
    std::vector<Step> steps;
    for (size_t i = 0; i < count; ++i) {
        steps.push_back({static_cast<Move>(move(random)),
                         coin(random) ? Side::kHost : Side::kViewer,
                         static_cast<Copied>(copied(random))});
    }
    return steps;
}

}  // namespace velmor::test::clipmodel
