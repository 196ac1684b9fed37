#include "host/remote_interaction_queue.h"

#include <chrono>

namespace velmor {
namespace {

bool IsPointerMove(const RemoteCommand& command) {
    return command.kind == RemoteCommandKind::kRemoteInput &&
           command.packet.msg == static_cast<uint32_t>(InputMessage::MouseMove);
}

}  // namespace

void RemoteInteractionQueue::Push(RemoteCommand command) {
    {
        std::lock_guard lock(mutex_);
        // Only the newest queued command is compared: moves with anything between them
        // stay apart, so no click lands at a position it was not made at.
        if (IsPointerMove(command) && !items_.empty() && IsPointerMove(items_.back()) &&
            items_.back().packet.value == command.packet.value) {
            items_.back().packet.pointerOrValue = command.packet.pointerOrValue;
            return;
        }
        items_.push_back(std::move(command));
    }
    cv_.notify_one();
}

bool RemoteInteractionQueue::Pop(RemoteCommand& out, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!cv_.wait_until(lock, deadline, [this] { return !items_.empty() || stopped_; })) {
        return false;
    }
    if (items_.empty()) {
        return false;
    }
    out = std::move(items_.front());
    items_.pop_front();
    return true;
}

void RemoteInteractionQueue::Reset() {
    std::lock_guard lock(mutex_);
    items_.clear();
    stopped_ = false;
}

void RemoteInteractionQueue::Stop() {
    {
        // Set under the lock so a consumer about to wait cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

size_t RemoteInteractionQueue::Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace velmor
