#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::hostcursor {

// Hands every cursor packet to each subscribed viewer connection through a queue of
// its own, bounded so that a slow connection loses old packets instead of growing.
// Which shapes a subscriber has been given in full is kept per subscriber, so each
// viewer gets every definition it needs exactly once. Every operation is thread-safe.
class CursorBroadcaster {
  public:
    // Packets a subscriber's queue holds before the oldest is dropped.
    static constexpr std::size_t kQueueLimit = 8;

    CursorBroadcaster();
    ~CursorBroadcaster();
    CursorBroadcaster(const CursorBroadcaster&) = delete;
    CursorBroadcaster& operator=(const CursorBroadcaster&) = delete;

    bool HasSubscribers() const;
    // Queues a copy of `packet` for every subscriber; an empty packet is ignored.
    void Publish(const std::vector<uint8_t>& packet);
    // Queues the current shape: `definition` for subscribers that have not been
    // given this shape (or for all when `forceDefinition`), else `reference`. New
    // subscribers start with the latest shape and position.
    void PublishShape(uint64_t id, const std::vector<uint8_t>& definition,
                      const std::vector<uint8_t>& reference, bool forceDefinition);
    // A new subscriber id, never 0.
    uint64_t Subscribe();
    // Id 0 and unknown ids are ignored. Wakes every waiter.
    void Unsubscribe(uint64_t id);
    // Moves the oldest queued packet of `id` into `out`. False on time-out, for an
    // unknown id, for id 0, and as soon as the id is unsubscribed while waiting.
    bool WaitForPacket(uint64_t id, std::vector<uint8_t>& out, uint32_t timeoutMs);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::hostcursor
