#include "protocol/session_sender.h"

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor {
namespace {

constexpr int64_t kSendDeadlineNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(SessionSender::kSendDeadline).count();

}  // namespace

SessionSender::SessionSender(SendAllBefore send, std::function<void()> closeHook, std::string tag)
    : send_(std::move(send)),
      closeHook_(std::move(closeHook)),
      tag_(std::move(tag)),
      writer_([this](std::stop_token stop) { WriteLoop(stop); }) {}

SessionSender::~SessionSender() {
    Stop();
}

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
    return Queue(message, {}) != 0;
}

bool SessionSender::SendHeaderThenPayload(std::span<const uint8_t> header,
                                          std::span<const uint8_t> payload) {
    return Queue(header, payload) != 0;
}

bool SessionSender::SendAndWait(std::span<const uint8_t> message) {
    return WaitWritten(Queue(message, {}));
}

bool SessionSender::SendHeaderThenPayloadAndWait(std::span<const uint8_t> header,
                                                 std::span<const uint8_t> payload) {
    return WaitWritten(Queue(header, payload));
}

uint64_t SessionSender::Queue(std::span<const uint8_t> header, std::span<const uint8_t> payload) {
    MutexLock lock(mutex_);
    if (closed_ || finishing_) {
        return 0;
    }
    // One message always fits, however large; a queue already at the limit means the
    // peer has not read for a long while.
    if (queuedBytes_ >= kQueueLimit) {
        common::Logger::GetCoreLogger()->warn(
            "{}: {} KB waiting for the peer to read - closing the connection.", tag_,
            queuedBytes_ / 1024);
        CloseLocked();
        return 0;
    }
    Message message;
    message.bytes.reserve(header.size() + payload.size());
    message.bytes.insert(message.bytes.end(), header.begin(), header.end());
    message.bytes.insert(message.bytes.end(), payload.begin(), payload.end());
    message.deadlineNs = platform::SteadyNowNs() + kSendDeadlineNs;
    message.number = ++lastQueued_;
    queuedBytes_ += message.bytes.size();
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
    // The writer gives up on the message at its deadline; the margin only bounds this wait
    // should the writer itself be held up.
    const auto limit = std::chrono::steady_clock::now() + kSendDeadline + std::chrono::seconds(1);
    MutexLock lock(mutex_);
    if (!written_.wait_until(lock.Native(), limit, [&]() REQUIRES(mutex_) {
            return closed_ || lastWritten_ >= number;
        })) {
        CloseLocked();
        return false;
    }
    return lastWritten_ >= number;
}

bool SessionSender::Flush(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex_);
    const uint64_t last = lastQueued_;
    return written_.wait_until(lock.Native(), deadline, [&]() REQUIRES(mutex_) {
        return closed_ || lastWritten_ >= last;
    }) && lastWritten_ >= last;
}

size_t SessionSender::QueuedBytes() const {
    MutexLock lock(mutex_);
    return queuedBytes_;
}

size_t SessionSender::Room() const {
    MutexLock lock(mutex_);
    return closed_ || finishing_ ? 0 : kQueueLimit - std::min(kQueueLimit, queuedBytes_);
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
        lock.Unlock();
        const bool sent = send_(message.bytes, message.deadlineNs);
        lock.Lock();
        if (!sent) {
            if (platform::SteadyNowNs() >= message.deadlineNs) {
                common::Logger::GetCoreLogger()->warn(
                    "{}: the peer took more than {} s to read a message - closing the connection.",
                    tag_, kSendDeadline.count() / 1000);
            }
            CloseLocked();
            return;
        }
        queuedBytes_ -= std::min(queuedBytes_, message.bytes.size());
        lastWritten_ = message.number;
        written_.notify_all();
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
