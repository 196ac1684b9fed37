#include "clipboard/clipboard_apply_worker.h"

#include <chrono>

namespace velmor {

ClipboardApplyWorker::ClipboardApplyWorker(ClipboardSync& sync, uint64_t peerId,
                                           RefusalSink onRefused)
    : sync_(sync), peerId_(peerId), onRefused_(std::move(onRefused)), thread_([this] { Run(); }) {}

ClipboardApplyWorker::~ClipboardApplyWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    cv_.notify_all();
    thread_.join();
}

void ClipboardApplyWorker::Submit(ClipboardPayload payload) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(payload);
    }
    cv_.notify_all();
}

bool ClipboardApplyWorker::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !pending_ && !applying_; });
}

void ClipboardApplyWorker::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        cv_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_) {
            return;
        }
        ClipboardPayload payload = std::move(*pending_);
        pending_.reset();
        applying_ = true;
        lock.unlock();
        const ApplyOutcome outcome = sync_.ApplyRemoteClipboard(
            peerId_, payload.type, std::move(payload.bytes), payload.hash);
        if (outcome.refusal && onRefused_) {
            onRefused_(*outcome.refusal);
        }
        lock.lock();
        applying_ = false;
        cv_.notify_all();
    }
}

}  // namespace velmor
