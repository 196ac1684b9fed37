#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_payload.h"
#include "clipboard/clipboard_sync.h"
#include "clipboard/oversized_copy.h"

namespace velmor {

// What the clipboard holds for the peer now.
struct ClipboardOffer {
    std::optional<ClipboardPayload> payload;
    // A copy too large to send: the person here and the peer are told.
    std::optional<OversizedCopy> oversized;
};

// One end's clipboard exchange with one peer over one session: a host connection's, or a
// viewer session's. Each copy made here while the session is open goes to the peer once,
// and what the peer sends is put on the clipboard here. A new session replaces neither
// clipboard: what each end holds as it opens stays, and only later copies travel, but a
// copy is owed to the peer until the peer says it read it (a receipt), and a session
// with a peer that says it keeps the clipboard through a cut begins with the copy owed
// from the last one: a copy made in it that the peer never read, however it ended, or
// one made after it, when it was cut (the link broke, or one end stopped answering and
// the other gave up). That copy is marked as owed; the receiver takes it only if it owes
// nothing itself and its own clipboard has not changed since its last session ended, so
// an older copy never replaces a newer one, and when both ends copied meanwhile each
// keeps its own. What the session exchanged is kept in the sync, under `peerKey`, for the
// next session with the same peer. A peer that never says it keeps the clipboard through
// a cut is sent no copy made before the session opened.
//
// Poll is called by the session's watcher thread, Apply by its apply worker, the rest by
// its reader; End once all three are done.
class ClipboardExchange {
  public:
    ClipboardExchange(ClipboardSync& sync, std::string peerKey);
    ClipboardExchange(const ClipboardExchange&) = delete;
    ClipboardExchange& operator=(const ClipboardExchange&) = delete;

    // The peer, as the sync tells peers apart.
    uint64_t PeerId() const { return peerId_; }
    // The ClipboardReadMark of the last copy read from the peer in the last session, 0 for
    // none: said as this end says it keeps the clipboard through a cut, in case the peer
    // never had its receipt.
    uint32_t LastRead() const;
    // Whether the peer keeps the clipboard through a cut: it takes a copy owed from
    // before and answers each copy with a receipt. Its first word counts; until it came,
    // nothing made before the session opened is sent. `lastRead`: the mark it says with
    // it (see LastRead).
    void PeerCatchesUp(bool catchesUp, uint32_t lastRead = 0);
    // A payload from the peer was read whole: the receipt to send it, when it takes them.
    std::optional<uint32_t> Received(const ClipboardPayload& payload);
    // The peer read whole the copy `receipt` names (a ClipboardReceipt).
    void PeerReceived(uint32_t receipt);
    // What to send the peer: the clipboard's content when it changed since the last
    // call, unless it came from the peer; once the peer said it keeps the clipboard
    // through a cut, the copy owed from the last session.
    ClipboardOffer Poll();
    // Puts a payload from the peer on the clipboard.
    ApplyOutcome Apply(ClipboardPayload payload);
    // The session is over; `cut`: neither person ended it.
    void End(bool cut);

  private:
    // The most copies kept waiting for the peer's word: each is newer than the last.
    static constexpr size_t kUnansweredCopies = 16;

    ClipboardExchange(ClipboardSync& sync, std::string peerKey,
                      std::optional<ClipboardPeerMemory> memory);

    // Nothing is owed to the peer for what the clipboard held up to change count `count`.
    void Settle(uint32_t count);
    void TakeReceipt(uint32_t receipt);
    // The peer's word, in this session, of the last copy it read in the last one.
    void TakeLastRead(uint32_t readMark);

    ClipboardSync& sync_;
    const std::string peerKey_;
    // What the last session with the peer left.
    const std::optional<ClipboardPeerMemory> memory_;
    const uint64_t peerId_;
    std::mutex mutex_;
    std::optional<bool> peerCatchesUp_;
    // The change count the session has accounted for: polled, or written by a copy the
    // peer sent.
    uint32_t polledCount_ = 0;
    // The change count up to which nothing is owed to the peer.
    uint32_t settledCount_ = 0;
    // The copy the clipboard held as the session opened is owed to the peer, and is yet to
    // go. While it is owed, a copy the peer owes is kept out: both copied meanwhile.
    bool owedFromBefore_ = false;
    bool catchUpDue_ = false;
    // Copies sent this session that the peer has not said it read, oldest first, and those
    // of the last session.
    std::vector<ClipboardSentCopy> unanswered_;
    std::vector<ClipboardSentCopy> lastUnanswered_;
    // The copies sent and read whole this session, and the last one read.
    uint32_t sent_ = 0;
    uint32_t read_ = 0;
    uint32_t lastRead_ = 0;
};

}  // namespace velmor
