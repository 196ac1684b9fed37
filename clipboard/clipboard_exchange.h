#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
// clipboard: what each end holds as it opens stays, and only later copies travel. A
// session that follows one a cut ended (the link broke, or one end stopped answering and
// the other gave up) sends the copy made here meanwhile, marked as such; the receiver
// takes it only if its own clipboard has not changed since that session ended, so an
// older copy never replaces a newer one, and when both ends copied meanwhile each keeps
// its own. What the session exchanged is kept in the sync, under `peerKey`, for the next
// session with the same peer.
//
// Poll is called by the session's watcher thread, Apply by its apply worker,
// PeerRefused by its reader; End once all three are done.
class ClipboardExchange {
  public:
    ClipboardExchange(ClipboardSync& sync, std::string peerKey);
    ClipboardExchange(const ClipboardExchange&) = delete;
    ClipboardExchange& operator=(const ClipboardExchange&) = delete;

    // The peer, as the sync tells peers apart.
    uint64_t PeerId() const { return peerId_; }
    // What to send the peer: the clipboard's content when it changed since the last
    // call and the peer does not hold it; at the first call of a session that resumes a
    // cut one, the copy made here meanwhile.
    ClipboardOffer Poll();
    // Puts a payload from the peer on the clipboard.
    ApplyOutcome Apply(ClipboardPayload payload);
    // The peer refused what it was last sent: the same copy, made anew, goes again.
    void PeerRefused();
    // The session is over; `cut`: neither person ended it.
    void End(bool cut);

  private:
    ClipboardExchange(ClipboardSync& sync, std::string peerKey,
                      const std::optional<ClipboardPeerMemory>& memory);

    ClipboardSync& sync_;
    const std::string peerKey_;
    // The clipboard's change count as the last session with the peer ended; empty when
    // there was none.
    const std::optional<uint32_t> countAtLastEnd_;
    const uint64_t peerId_;
    std::mutex mutex_;
    ClipboardPeer peer_;
    // The change count the session has accounted for: polled, or written by a copy the
    // peer sent.
    uint32_t polledCount_ = 0;
    bool catchUpDue_ = false;
    // The last payload sent was a catch-up.
    bool sentCatchUp_ = false;
};

}  // namespace velmor
