#include "clipboard/clipboard_exchange.h"

#include <algorithm>
#include <utility>

#include "base/logger.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

// A copy made here that the last session with the peer left owed: one the peer never
// read, made in that session (however it ended, the clipboard unchanged since) or after
// it, when it was cut.
bool Owed(const std::optional<ClipboardPeerMemory>& memory, uint32_t count) {
    return memory && count != memory->settledCount &&
           (memory->endedByCut || count == memory->endCount);
}

}  // namespace

ClipboardExchange::ClipboardExchange(ClipboardSync& sync, std::string peerKey)
    : ClipboardExchange(sync, peerKey, sync.Recall(peerKey)) {}

ClipboardExchange::ClipboardExchange(ClipboardSync& sync, std::string peerKey,
                                     std::optional<ClipboardPeerMemory> memory)
    : sync_(sync),
      peerKey_(std::move(peerKey)),
      memory_(std::move(memory)),
      peerId_(memory_ ? memory_->peerId : sync.NewPeerId()),
      polledCount_(sync.ChangeCount()),
      owedFromBefore_(Owed(memory_, polledCount_)),
      catchUpDue_(owedFromBefore_) {
    settledCount_ = owedFromBefore_ ? memory_->settledCount : polledCount_;
    if (memory_) {
        lastUnanswered_ = memory_->unanswered;
    }
}

uint32_t ClipboardExchange::LastRead() const {
    return memory_ ? memory_->lastRead : 0;
}

void ClipboardExchange::PeerCatchesUp(bool catchesUp, uint32_t lastRead) {
    std::lock_guard lock(mutex_);
    if (peerCatchesUp_) {
        return;
    }
    peerCatchesUp_ = catchesUp;
    if (!catchesUp) {
        // No word of what it read will come: a copy counts as the peer's once sent.
        Settle(polledCount_);
        catchUpDue_ = false;
    } else if (lastRead != 0) {
        TakeLastRead(lastRead);
    }
}

std::optional<uint32_t> ClipboardExchange::Received(const ClipboardPayload& payload) {
    std::lock_guard lock(mutex_);
    lastRead_ = ClipboardReadMark(++read_, payload.hash);
    return peerCatchesUp_.value_or(false) ? std::optional(ClipboardReceipt(payload.hash))
                                          : std::nullopt;
}

void ClipboardExchange::PeerReceived(uint32_t receipt) {
    std::lock_guard lock(mutex_);
    TakeReceipt(receipt);
}

void ClipboardExchange::TakeReceipt(uint32_t receipt) {
    // Receipts come in the order the copies went: the first one unanswered is named.
    const auto sent =
        std::find_if(unanswered_.begin(), unanswered_.end(),
                     [receipt](const ClipboardSentCopy& copy) { return copy.receipt == receipt; });
    if (sent == unanswered_.end()) {
        return;
    }
    const uint32_t count = sent->count;
    unanswered_.erase(unanswered_.begin(), sent + 1);
    settledCount_ = count;
    lastUnanswered_.clear();
}

void ClipboardExchange::TakeLastRead(uint32_t readMark) {
    const auto sent = std::find_if(
        lastUnanswered_.begin(), lastUnanswered_.end(),
        [readMark](const ClipboardSentCopy& copy) { return copy.readMark == readMark; });
    if (sent == lastUnanswered_.end()) {
        return;
    }
    const uint32_t count = sent->count;
    lastUnanswered_.erase(lastUnanswered_.begin(), sent + 1);
    // What this end owes is what came after it: nothing, when the clipboard still holds it.
    if (owedFromBefore_) {
        settledCount_ = count;
        owedFromBefore_ = polledCount_ != count;
        catchUpDue_ = catchUpDue_ && owedFromBefore_;
    }
}

void ClipboardExchange::Settle(uint32_t count) {
    settledCount_ = count;
    unanswered_.clear();
    // Word of an older copy can no longer say anything the clipboard holds.
    lastUnanswered_.clear();
}

ClipboardOffer ClipboardExchange::Poll() {
    ClipboardOffer offer;
    std::lock_guard lock(mutex_);
    const uint32_t count = sync_.ChangeCount();
    // A copy made since the session opened stands in the place of the one owed.
    const bool catchUp = catchUpDue_ && peerCatchesUp_.value_or(false) && count == polledCount_;
    if (!catchUp && count == polledCount_) {
        return offer;
    }
    catchUpDue_ = false;
    polledCount_ = count;
    ClipboardPayload payload;
    if (sync_.ReadLocalClipboard({peerId_}, payload, false, &offer.oversized)) {
        payload.catchUp = catchUp;
        if (peerCatchesUp_ == false) {
            Settle(count);
        } else {
            if (unanswered_.size() == kUnansweredCopies) {
                unanswered_.erase(unanswered_.begin());
            }
            unanswered_.push_back(
                {ClipboardReceipt(payload.hash), ClipboardReadMark(++sent_, payload.hash), count});
        }
        offer.payload = std::move(payload);
    } else if (offer.oversized) {
        // Nothing of it can go: the person here and the peer are told instead.
        Settle(count);
    }
    return offer;
}

ApplyOutcome ClipboardExchange::Apply(ClipboardPayload payload) {
    const uint32_t countBefore = sync_.ChangeCount();
    const bool catchUp = payload.catchUp;
    std::optional<uint32_t> endCount;
    if (catchUp) {
        std::lock_guard lock(mutex_);
        if (!memory_) {
            common::Logger::GetCoreLogger()->warn(
                "[CLIPBOARD] Ignored a copy sent as made while a session was cut: this end had "
                "no session with that peer before.");
            return {};
        }
        if (owedFromBefore_) {
            common::Logger::GetCoreLogger()->info(
                "[CLIPBOARD] Kept the clipboard as copied here: both ends copied while their "
                "session was apart.");
            return {};
        }
        endCount = memory_->endCount;
    }
    ApplyOutcome outcome = sync_.ApplyRemoteClipboard(
        peerId_, payload.type, std::move(payload.bytes), payload.hash, endCount);
    std::lock_guard lock(mutex_);
    if (outcome.applied) {
        catchUpDue_ = false;
        if (countBefore == polledCount_) {
            // The peer's copy is accounted for as the session's own, not as one made here.
            polledCount_ = outcome.writtenAtCount;
        }
        // The clipboard holds the peer's own copy: nothing is owed for what it replaced.
        Settle(outcome.writtenAtCount);
        owedFromBefore_ = false;
    }
    return outcome;
}

void ClipboardExchange::End(bool cut) {
    std::lock_guard lock(mutex_);
    ClipboardPeerMemory memory;
    memory.peerId = peerId_;
    memory.endedByCut = cut;
    // The change count as the session ended, not as far as it polled: a copy made here
    // that it never polled, while it was being closed say, is owed as one made in it.
    memory.endCount = sync_.ChangeCount();
    memory.settledCount = settledCount_;
    memory.unanswered = unanswered_.empty() ? lastUnanswered_ : unanswered_;
    // A session that read nothing leaves the last one's word to be said again.
    memory.lastRead = read_ != 0 ? lastRead_ : LastRead();
    sync_.Remember(peerKey_, memory);
}

}  // namespace velmor
