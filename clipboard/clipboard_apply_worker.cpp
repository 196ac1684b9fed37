/*
 * Runs one background thread that waits on the condition variable for a pending payload or a stop.
 * It applies each payload with the mutex released, then notifies again so WaitIdle can return.
 * Submit only overwrites the single pending slot and wakes the thread.
 */
#include "clipboard/clipboard_apply_worker.h"

#include <chrono>

namespace velmor {

ClipboardApplyWorker::ClipboardApplyWorker(ClipboardExchange& exchange, RefusalSink onRefused)
    : exchange_(exchange), onRefused_(std::move(onRefused)), thread_([this] { Run(); }) {}

ClipboardApplyWorker::~ClipboardApplyWorker() {
    Finish();
}

void ClipboardApplyWorker::Submit(ClipboardPayload payload) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        pending_ = std::move(payload);
    }
    cv_.notify_all();
}

bool ClipboardApplyWorker::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !pending_ && !applying_; });
}

void ClipboardApplyWorker::Finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ClipboardApplyWorker::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        // On a stop with a payload still pending, the predicate already holds, so that last
        // payload is applied before a later pass finds the slot empty and returns.
        cv_.wait(lock, [this] { return stopping_ || pending_; });
        if (!pending_) {
            return;
        }
        ClipboardPayload payload = std::move(*pending_);
        pending_.reset();
        applying_ = true;
        // The lock is dropped while applying. Submit can then fill the next payload meanwhile, and
        // WaitIdle still sees `applying_` set.
        lock.unlock();
        const ApplyOutcome outcome = exchange_.Apply(std::move(payload));
        if (outcome.refusal && onRefused_) {
            onRefused_(*outcome.refusal);
        }
        lock.lock();
        applying_ = false;
        cv_.notify_all();
    }
}

}  // namespace velmor
