#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace velmor::audio {

// Subscribers with a bounded queue each: one producer publishes a frame once and every
// subscriber gets its copy; the oldest frame gives way when a queue is full. Any thread.
template <typename Frame>
class FrameFanout {
  public:
    static constexpr size_t kQueueLimit = 50;

    enum class WaitResult { kFrame, kTimedOut, kUnknown };

    // Ids count from 1 and are never reused.
    uint64_t Add() {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextId_++;
        queues_[id];
        return id;
    }

    // The number of subscribers left; an unknown id removes nothing. Wakes every waiter.
    size_t Remove(uint64_t id) {
        size_t left = 0;
        {
            std::lock_guard lock(mutex_);
            queues_.erase(id);
            left = queues_.size();
        }
        ready_.notify_all();
        return left;
    }

    size_t Count() const {
        std::lock_guard lock(mutex_);
        return queues_.size();
    }

    // How many queued frames gave way to this one.
    uint64_t Publish(const Frame& frame) {
        uint64_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, queue] : queues_) {
                if (queue.size() >= kQueueLimit) {
                    queue.pop_front();
                    ++dropped;
                }
                queue.push_back(frame);
            }
        }
        ready_.notify_all();
        return dropped;
    }

    // Moves the subscriber's oldest frame into `out`, waiting up to `timeout` for one.
    WaitResult Wait(uint64_t id, Frame& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto found = queues_.find(id);
            if (found == queues_.end())
                return WaitResult::kUnknown;
            if (!found->second.empty()) {
                out = std::move(found->second.front());
                found->second.pop_front();
                return WaitResult::kFrame;
            }
            if (ready_.wait_until(lock, deadline) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline) {
                found = queues_.find(id);
                if (found == queues_.end())
                    return WaitResult::kUnknown;
                if (found->second.empty())
                    return WaitResult::kTimedOut;
            }
        }
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::unordered_map<uint64_t, std::deque<Frame>> queues_;
    uint64_t nextId_ = 1;
};

}  // namespace velmor::audio
