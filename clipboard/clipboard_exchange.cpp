#include "clipboard/clipboard_exchange.h"

#include <utility>

#include "base/logger.h"

namespace velmor {

ClipboardExchange::ClipboardExchange(ClipboardSync& sync, std::string peerKey)
    : ClipboardExchange(sync, peerKey, sync.Recall(peerKey)) {}

ClipboardExchange::ClipboardExchange(ClipboardSync& sync, std::string peerKey,
                                     const std::optional<ClipboardPeerMemory>& memory)
    : sync_(sync),
      peerKey_(std::move(peerKey)),
      countAtLastEnd_(memory ? std::optional(memory->endCount) : std::nullopt),
      peerId_(memory ? memory->peerId : sync.NewPeerId()),
      peer_{peerId_},
      polledCount_(sync.ChangeCount()),
      catchUpDue_(memory && memory->endedByCut && polledCount_ != memory->endCount) {}

ClipboardOffer ClipboardExchange::Poll() {
    ClipboardOffer offer;
    std::lock_guard lock(mutex_);
    const uint32_t count = sync_.ChangeCount();
    if (!catchUpDue_ && count == polledCount_) {
        return offer;
    }
    polledCount_ = count;
    ClipboardPayload payload;
    if (sync_.ReadLocalClipboard(peer_, payload, false, &offer.oversized)) {
        payload.catchUp = catchUpDue_;
        sentCatchUp_ = catchUpDue_;
        offer.payload = std::move(payload);
    }
    catchUpDue_ = false;
    return offer;
}

ApplyOutcome ClipboardExchange::Apply(ClipboardPayload payload) {
    const uint32_t countBefore = sync_.ChangeCount();
    const bool catchUp = payload.catchUp;
    const uint64_t hash = payload.hash;
    if (catchUp && !countAtLastEnd_) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Ignored a copy sent as made while a session was cut: this end had no "
            "session with that peer before.");
        return {};
    }
    ApplyOutcome outcome =
        sync_.ApplyRemoteClipboard(peerId_, payload.type, std::move(payload.bytes), hash,
                                   catchUp ? countAtLastEnd_ : std::nullopt);
    std::lock_guard lock(mutex_);
    if (outcome.applied && countBefore == polledCount_) {
        // The peer's copy is accounted for as the session's own, not as one made here.
        polledCount_ = outcome.writtenAtCount;
    }
    if (outcome.applied || !catchUp) {
        peer_.heldHash = hash;
    } else if (catchUpDue_ || sentCatchUp_) {
        // Both ends copied while the session was cut: each keeps its own, so the peer
        // keeps out this end's copy as this end kept out its.
        peer_.heldHash = hash;
        catchUpDue_ = false;
    }
    return outcome;
}

void ClipboardExchange::PeerRefused() {
    std::lock_guard lock(mutex_);
    peer_.heldHash = 0;
}

void ClipboardExchange::End(bool cut) {
    std::lock_guard lock(mutex_);
    // As far as the session accounted for the clipboard: a copy made here that it never
    // polled, while it was being closed say, is one made meanwhile for the next session.
    sync_.Remember(peerKey_, {peerId_, cut, polledCount_});
}

}  // namespace velmor
