/*
 * Implements a single-writer outgoing queue. Callers append whole messages under mutex_, and one
 * jthread started in the constructor pops them in order and writes each in pieces through a
 * deadline-bounded send. Every message gets a rising number, and waiters compare it with
 * lastWritten_ to learn when it is out. CloseLocked is the one path that ends the connection,
 * while FinishAfterQueued stops intake and lets the writer drain first.
 */
#include "protocol/session_sender.h"

#include <algorithm>

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor {
namespace {

// The deadline in nanoseconds, the unit of platform::SteadyNowNs, against which each piece's
// deadline is measured.
constexpr int64_t kSendDeadlineNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(SessionSender::kSendDeadline).count();

}  // namespace

// writer_ is the last member, so the thread starts only after every field it reads has been
// initialised.
SessionSender::SessionSender(SendAllBefore send, std::function<void()> closeHook, std::string tag)
    : send_(std::move(send)),
      closeHook_(std::move(closeHook)),
      tag_(std::move(tag)),
      writer_([this](std::stop_token stop) { WriteLoop(stop); }) {}

SessionSender::~SessionSender() {
    Stop();
}

// Close runs first so the writer wakes from its wait or stops after its current piece. stopMutex_
// keeps concurrent callers from joining at once, and a later call finds the thread no longer
// joinable.
void SessionSender::Stop() {
    Close();
    MutexLock lock(stopMutex_);
    if (writer_.joinable()) {
        writer_.request_stop();
        queued_.notify_all();
        writer_.join();
    }
}

bool SessionSender::Send(std::span<const uint8_t> message) {
    return Queue(message, {}, Waiting::kCounted) != 0;
}

bool SessionSender::SendIfRoom(std::span<const uint8_t> message) {
    // A dropped message returns kDropped, which is nonzero, so the caller sees success.
    return Queue(message, {}, Waiting::kDroppable) != 0;
}

bool SessionSender::SendHeaderThenPayload(std::span<const uint8_t> header,
                                          std::span<const uint8_t> payload) {
    return Queue(header, payload, Waiting::kCounted) != 0;
}

bool SessionSender::SendAndWait(std::span<const uint8_t> message) {
    return WaitWritten(Queue(message, {}, Waiting::kPacedByProducer));
}

bool SessionSender::SendHeaderThenPayloadAndWait(std::span<const uint8_t> header,
                                                 std::span<const uint8_t> payload) {
    return WaitWritten(Queue(header, payload, Waiting::kPacedByProducer));
}

uint64_t SessionSender::Queue(std::span<const uint8_t> header, std::span<const uint8_t> payload,
                              Waiting waiting) {
    MutexLock lock(mutex_);
    if (closed_ || finishing_) {
        return 0;
    }
    // One message always fits, however large; the one being written and those whose
    // producers wait for them never count: they are as large, and as many, as this side
    // made them. Messages sent without waiting at the limit behind it mean the peer reads
    // slower than it asks, or not at all.
    const bool counted = waiting != Waiting::kPacedByProducer;
    // The check runs before the message is added, so with 0 bytes counted a 10 MB message is still
    // taken. Only the next counted message is then refused.
    if (counted && countedBytes_ >= kQueueLimit) {
        if (waiting == Waiting::kDroppable) {
            return kDropped;
        }
        common::Logger::GetCoreLogger()->warn(
            "{}: {} KB sent without waiting are behind a message the peer has not read - "
            "closing the connection.",
            tag_, countedBytes_ / 1024);
        CloseLocked();
        return 0;
    }
    Message message;
    message.bytes.reserve(header.size() + payload.size());
    message.bytes.insert(message.bytes.end(), header.begin(), header.end());
    message.bytes.insert(message.bytes.end(), payload.begin(), payload.end());
    // Numbers start at 1, which leaves 0 to mean a refused message.
    message.number = ++lastQueued_;
    message.counted = counted;
    queuedBytes_ += message.bytes.size();
    countedBytes_ += counted ? message.bytes.size() : 0;
    largestMessage_ = std::max(largestMessage_, message.bytes.size());
    queue_.push_back(std::move(message));
    const uint64_t number = lastQueued_;
    lock.Unlock();
    queued_.notify_one();
    return number;
}

bool SessionSender::WaitWritten(uint64_t number) {
    if (number == 0) {
        return false;
    }
    // The writer gives up on a piece at its deadline; the margin only bounds this wait
    // should the writer itself be held up. A message behind a long one on a slow link
    // waits as long as pieces keep going out.
    MutexLock lock(mutex_);
    // Each pass allows kSendDeadline plus one second for the next piece. Any piece written starts
    // a fresh wait, and a pass with no progress closes the connection.
    while (!closed_ && lastWritten_ < number) {
        const uint64_t pieces = piecesWritten_;
        const auto limit =
            std::chrono::steady_clock::now() + kSendDeadline + std::chrono::seconds(1);
        if (!written_.wait_until(lock.Native(), limit, [&]() REQUIRES(mutex_) {
                return closed_ || lastWritten_ >= number || piecesWritten_ != pieces;
            })) {
            CloseLocked();
            return false;
        }
    }
    return lastWritten_ >= number;
}

bool SessionSender::Flush(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex_);
    const uint64_t last = lastQueued_;
    // Returns false if the deadline passes or the connection closes before the snapshot's last
    // message is out. With nothing outstanding it returns true at once, closed or not.
    return written_.wait_until(lock.Native(), deadline, [&]() REQUIRES(mutex_) {
        return closed_ || lastWritten_ >= last;
    }) && lastWritten_ >= last;
}

size_t SessionSender::QueuedBytes() const {
    MutexLock lock(mutex_);
    return queuedBytes_ + writingBytes_;
}

size_t SessionSender::Room() const {
    MutexLock lock(mutex_);
    // countedBytes_ can pass kQueueLimit because one message is always taken. min keeps the
    // subtraction from wrapping, so 5 MB counted gives 0.
    return closed_ || finishing_ ? 0 : kQueueLimit - std::min(kQueueLimit, countedBytes_);
}

size_t SessionSender::LargestMessage() const {
    MutexLock lock(mutex_);
    return largestMessage_;
}

void SessionSender::Close() {
    MutexLock lock(mutex_);
    CloseLocked();
}

bool SessionSender::Closed() const {
    MutexLock lock(mutex_);
    return closed_;
}

void SessionSender::FinishAfterQueued(std::function<void()> finished) {
    MutexLock lock(mutex_);
    if (closed_ || finishing_) {
        return;
    }
    finishing_ = true;
    // The writer may hold the last message taken off the queue: written, not popped, counts.
    if (lastWritten_ < lastQueued_) {
        finished_ = std::move(finished);
        return;
    }
    // With nothing outstanding, the callback runs here on the caller's thread, after the lock is
    // released.
    lock.Unlock();
    written_.notify_all();
    finished();
}

bool SessionSender::Refusing() const {
    MutexLock lock(mutex_);
    return closed_ || finishing_;
}

void SessionSender::CloseLocked() {
    closed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    countedBytes_ = 0;
    writingBytes_ = 0;
    // The hook runs at most once, on whichever thread closes first. It runs with mutex_ released,
    // so any state read before this call may have changed by the time it returns.
    const bool runHook = !closeHookRan_ && closeHook_;
    closeHookRan_ = true;
    mutex_.unlock();
    queued_.notify_all();
    written_.notify_all();
    // Shutting the socket down is what ends a write the peer holds up.
    if (runHook) {
        closeHook_();
    }
    mutex_.lock();
}

bool SessionSender::WriteInPieces(const Message& message) {
    const std::span<const uint8_t> bytes(message.bytes);
    for (size_t offset = 0; offset < bytes.size();) {
        // Each piece gets its own deadline: a 1 MiB message goes out as 16 pieces of 64 KiB, each
        // allowed 15 s.
        const size_t piece = std::min(kWritePiece, bytes.size() - offset);
        const int64_t deadlineNs = platform::SteadyNowNs() + kSendDeadlineNs;
        if (!send_(bytes.subspan(offset, piece), deadlineNs)) {
            if (platform::SteadyNowNs() >= deadlineNs) {
                common::Logger::GetCoreLogger()->warn(
                    "{}: the peer read nothing for {} s - closing the connection.", tag_,
                    kSendDeadline.count() / 1000);
            }
            return false;
        }
        offset += piece;
        MutexLock lock(mutex_);
        // A Close from another thread stops the message between pieces rather than after the rest
        // is written.
        if (closed_) {
            return false;
        }
        writingBytes_ = bytes.size() - offset;
        ++piecesWritten_;
        lock.Unlock();
        written_.notify_all();
    }
    return true;
}

void SessionSender::WriteLoop(std::stop_token stop) {
    MutexLock lock(mutex_);
    while (true) {
        queued_.wait(lock.Native(), [&]() REQUIRES(mutex_) {
            return stop.stop_requested() || closed_ || !queue_.empty();
        });
        if (closed_ || stop.stop_requested()) {
            return;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        // Popping before writing moves the message's size from queuedBytes_ to writingBytes_ and
        // frees its counted share of the bound at once.
        queuedBytes_ -= std::min(queuedBytes_, message.bytes.size());
        if (message.counted) {
            countedBytes_ -= std::min(countedBytes_, message.bytes.size());
        }
        writingBytes_ = message.bytes.size();
        lock.Unlock();
        const bool sent = WriteInPieces(message);
        lock.Lock();
        if (!sent) {
            CloseLocked();
            return;
        }
        lastWritten_ = message.number;
        written_.notify_all();
        // Once FinishAfterQueued has refused new messages, catching up with lastQueued_ runs the
        // callback once, with the lock released.
        if (lastWritten_ == lastQueued_ && finished_) {
            const std::function<void()> finished = std::move(finished_);
            finished_ = nullptr;
            lock.Unlock();
            finished();
            lock.Lock();
        }
    }
}

}  // namespace velmor
