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

// One peer's side of the sync: a host connection's push loop and apply worker, or a
// viewer session's watcher and apply worker share one. What this peer was last sent
// is kept here, so each peer gets every new content once, whoever else got it.
struct ClipboardPeer {
    // Tells peers apart; from the sync's NewPeerId.
    uint64_t id = 0;
    uint64_t lastSentHash = 0;
    // The last content this peer and this machine exchanged, either way.
    uint64_t lastExchangedHash = 0;
};

// What became of a payload received from a peer.
struct ApplyOutcome {
    bool applied = false;
    // Files refused whole or that could not be written: the caller tells its user and
    // the peer that sent them.
    std::optional<FilesRefusal> refusal;

    explicit operator bool() const { return applied; }
};

// The bridge between the local clipboard and clipboard payloads. Reading turns the
// clipboard into a payload to send; applying puts a received payload on it.
//
// Echo suppression: what is applied from peer X is never read back to X. Every other
// peer gets it as it arrived (the same bytes and hash), since it is now this machine's
// clipboard. Reads and applies are serialised, so a read can never see an apply half
// done. That holds across roles only when the host's viewers and the viewer's hosts
// share one sync: the application builds one for its clipboard and hands it to both.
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
    // The peer the sessions to one host (`key`) share: what the last one exchanged
    // with it, so the next finds what changed while it was away; nothing before the
    // first session ended.
    std::optional<ClipboardPeer> RememberedPeer(const std::string& key);
    void RememberPeer(const std::string& key, const ClipboardPeer& peer);

    // The clipboard's change counter; 0 without a clipboard.
    uint32_t ChangeCount();
    // True when `out` holds something new for `peer`. `force` skips the echo checks.
    // A copy too large to send is not read; `oversized`, when given, then says what it
    // was (a picture too large gives way to the text beside it, if any).
    bool ReadLocalClipboard(ClipboardPeer& peer, ClipboardPayload& out, bool force,
                            std::optional<OversizedCopy>* oversized = nullptr);
    // The clipboard's text for `peer`; false unless it holds text new for the peer.
    bool ReadLocalText(ClipboardPeer& peer, std::string& utf8, uint64_t& hash, bool force);
    // Puts a payload received from `peerId` on the clipboard; files go into the receive
    // folder first, within what the files gate allows that peer.
    ApplyOutcome ApplyRemoteClipboard(uint64_t peerId, uint8_t type, std::vector<uint8_t> bytes,
                                      uint64_t hash);

  private:
    // The last apply: the change counts around its write and what it wrote.
    struct LastApply {
        uint64_t peerId = 0;
        uint32_t startCount = 0;
        uint32_t endCount = 0;
        std::shared_ptr<const ClipboardPayload> payload;
    };

    bool CoveredByLastApply(uint32_t count) const;
    bool Echo(const ClipboardPeer& peer, uint64_t hash) const;
    bool Offer(ClipboardPeer& peer, ClipboardPayload payload, bool force, ClipboardPayload& out);
    bool ReadClipboard(platform::Clipboard& clipboard, ClipboardPeer& peer, bool force,
                       ClipboardPayload& out, std::optional<OversizedCopy>& oversized);
    // The change count the write produced, or nothing when the payload was not taken.
    std::optional<uint32_t> Write(platform::Clipboard& clipboard, uint8_t type,
                                  std::span<const uint8_t> bytes);
    std::optional<uint32_t> WriteFiles(platform::Clipboard& clipboard, uint64_t peerId,
                                       std::span<const uint8_t> bytes,
                                       std::optional<FilesRefusal>& refusal);

    ClipboardSource clipboard_;
    FolderSource receiveFolder_;
    ReceivedFilesGate filesGate_;
    std::atomic<uint64_t> nextPeerId_{1};
    std::mutex mutex_;
    LastApply lastApply_;
    std::mutex rememberedMutex_;
    std::map<std::string, ClipboardPeer> remembered_;
};

}  // namespace velmor
