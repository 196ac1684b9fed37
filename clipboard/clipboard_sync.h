#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clipboard/clipboard_payload.h"
#include "clipboard/oversized_copy.h"
#include "clipboard/received_files_gate.h"
#include "platform/clipboard.h"

namespace velmor {

// One peer's side of the sync, as one end's session with it sees it: a host
// connection's push loop and apply worker, or a viewer session's watcher and apply
// worker, share one through their ClipboardExchange.
struct ClipboardPeer {
    // Tells peers apart; from the sync's NewPeerId.
    uint64_t id = 0;
};

// A copy sent to a peer, until the peer says it read it.
struct ClipboardSentCopy {
    // How the peer's receipt names it (ClipboardReceipt), and the peer's mark of it as the
    // last copy it read in the session (ClipboardReadMark).
    uint32_t receipt = 0;
    uint32_t readMark = 0;
    // The clipboard's change count it was read at.
    uint32_t count = 0;
};

// What one end keeps of its last session with a peer for the next one. Not what the
// peer holds: it may have copied anything since.
struct ClipboardPeerMemory {
    uint64_t peerId = 0;
    // The session ended without either person ending it: the link broke, or one end
    // stopped answering and the other gave up.
    bool endedByCut = false;
    // The clipboard's change count as the session ended.
    uint32_t endCount = 0;
    // The change count up to which nothing was owed to the peer: it had said it read what
    // the clipboard held then, or that came from it, or what came after was not for it.
    uint32_t settledCount = 0;
    // Copies sent that the peer had not said it read, oldest first: its word of them may
    // come in the next session.
    std::vector<ClipboardSentCopy> unanswered;
    // The ClipboardReadMark of the last copy read from the peer, said as the next session
    // begins in case the peer never had its receipt, and kept through sessions that read
    // nothing; 0 for none.
    uint32_t lastRead = 0;
};

// What became of a payload received from a peer.
struct ApplyOutcome {
    bool applied = false;
    // Files refused whole or that could not be written: the caller tells its user and
    // the peer that sent them.
    std::optional<FilesRefusal> refusal;
    // The clipboard's change count of the write, when applied.
    uint32_t writtenAtCount = 0;

    explicit operator bool() const { return applied; }
};

// The bridge between the local clipboard and clipboard payloads. Reading turns the
// clipboard into a payload to send; applying puts a received payload on it.
//
// Echo suppression: what is applied from peer X is never read back to X. Every other peer
// gets it as it arrived (the same bytes and hash), since it is now this machine's
// clipboard; so does X when received files are copied anew unchanged, or the clipboard
// announces a change of its own, and a receiver that holds it already leaves its
// clipboard alone. What a peer holds is not guessed from what it was sent: it may have
// copied since, unknown here. Reads and applies are serialised, so a
// read can never see an apply half done. That holds across roles only when the host's
// viewers and the viewer's hosts share one sync: the application builds one for its
// clipboard and hands it to both.
class ClipboardSync {
  public:
    using ClipboardSource = std::function<std::shared_ptr<platform::Clipboard>()>;
    using FolderSource = std::function<std::filesystem::path()>;

    // The desktop's `clipboard` (none: the sync stays idle), the receive folder and what
    // decides whether received files may be written there.
    explicit ClipboardSync(std::shared_ptr<platform::Clipboard> clipboard = nullptr);
    ClipboardSync(ClipboardSource clipboard, FolderSource receiveFolder,
                  ReceivedFilesGate filesGate = ReceivedFilesGate());

    // A peer id this sync has not given out before.
    uint64_t NewPeerId();
    // What was kept of the last session with the peer `key` names; nothing before the
    // first one ended, or once kRememberedPeers others ended after it.
    std::optional<ClipboardPeerMemory> Recall(const std::string& key);
    void Remember(const std::string& key, const ClipboardPeerMemory& memory);
    static constexpr size_t kRememberedPeers = 64;

    // The clipboard's change counter; 0 without a clipboard.
    uint32_t ChangeCount();
    // True when `out` holds something for `peer`: not what came from it and still is the
    // clipboard as it came. `force` reads what the clipboard holds even then.
    // A copy too large to send is not read; `oversized`, when given, then says what it
    // was (a picture too large gives way to the text beside it, if any).
    bool ReadLocalClipboard(const ClipboardPeer& peer, ClipboardPayload& out, bool force,
                            std::optional<OversizedCopy>* oversized = nullptr);
    // The clipboard's text for `peer`; false unless it holds text that goes to the peer.
    bool ReadLocalText(const ClipboardPeer& peer, std::string& utf8, uint64_t& hash, bool force);
    // Puts a payload received from `peerId` on the clipboard; files go into the receive
    // folder first, within what the files gate allows that peer. With `onlyAtCount`, only
    // while the clipboard's change count is that: a newer copy here is never replaced.
    ApplyOutcome ApplyRemoteClipboard(uint64_t peerId, uint8_t type, std::vector<uint8_t> bytes,
                                      uint64_t hash,
                                      std::optional<uint32_t> onlyAtCount = std::nullopt);

  private:
    // The last apply: the change counts around its write and what it wrote, with the
    // received files it placed.
    struct LastApply {
        uint64_t peerId = 0;
        uint32_t startCount = 0;
        uint32_t endCount = 0;
        std::shared_ptr<const ClipboardPayload> payload;
        std::vector<std::string> placed;
    };
    // What the clipboard held when this sync last read or wrote it, so that what it
    // already holds is not written again.
    struct Known {
        uint32_t count = 0;
        uint64_t hash = 0;
    };
    struct Remembered {
        ClipboardPeerMemory memory;
        // Orders the entries by when they were last written.
        uint64_t stamp = 0;
    };

    bool CoveredByLastApply(uint32_t count) const;
    // The clipboard, at change count `count`, holds the content of `hash`.
    bool AlreadyHolds(platform::Clipboard& clipboard, uint32_t count, uint64_t hash);
    // The clipboard's content as a payload, read at change count `count` and kept as
    // known; nothing when there is nothing to send.
    std::optional<ClipboardPayload> ReadPayload(platform::Clipboard& clipboard, uint32_t count,
                                                std::optional<OversizedCopy>& oversized);
    std::optional<ClipboardPayload> ReadContent(platform::Clipboard& clipboard,
                                                std::optional<OversizedCopy>& oversized);
    // The change count the write produced, or nothing when the payload was not taken.
    std::optional<uint32_t> Write(platform::Clipboard& clipboard, uint8_t type,
                                  std::span<const uint8_t> bytes);
    std::optional<uint32_t> WriteFiles(platform::Clipboard& clipboard, uint64_t peerId,
                                       std::span<const uint8_t> bytes,
                                       std::optional<FilesRefusal>& refusal,
                                       std::vector<std::string>& placed);

    ClipboardSource clipboard_;
    FolderSource receiveFolder_;
    ReceivedFilesGate filesGate_;
    std::atomic<uint64_t> nextPeerId_{1};
    std::mutex mutex_;
    LastApply lastApply_;
    std::optional<Known> known_;
    std::mutex rememberedMutex_;
    std::map<std::string, Remembered> remembered_;
    uint64_t rememberedStamp_ = 0;
};

}  // namespace velmor
