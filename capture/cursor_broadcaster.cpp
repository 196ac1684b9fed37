/*
 * Fans cursor packets out to subscribed viewers. Publish and PublishShape copy each packet into
 * every subscriber's bounded queue under one mutex and wake all waiters, and WaitForPacket, on
 * each viewer's thread, pops that viewer's own queue. The latest position and shape definition are
 * remembered even with no subscribers, so Subscribe can seed a new queue with them. Each
 * subscriber tracks which shape ids it has been sent in full, which lets PushShape send the short
 * reference instead. DropOldest keeps that set accurate when a definition is lost to the queue
 * limit.
 */
#include "capture/cursor_broadcaster.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <unordered_set>

#include "base/logger.h"
#include "base/thread_annotations.h"
#include "capture/cursor_packet.h"

namespace velmor::hostcursor {

struct CursorBroadcaster::Impl {
    struct Subscriber {
        std::deque<std::vector<uint8_t>> queue;
        std::unordered_set<uint64_t> knownShapes;

        void Push(std::vector<uint8_t> packet) {
            // At the limit of 8 the oldest packet goes first, so a queue never grows past 8.
            if (queue.size() >= kQueueLimit) {
                DropOldest();
            }
            queue.push_back(std::move(packet));
        }
        void PushShape(uint64_t id, const std::vector<uint8_t>& definition,
                       const std::vector<uint8_t>& reference, bool forceDefinition) {
            // A known shape gets only its reference packet; forceDefinition resends the pixels
            // even so.
            if (!forceDefinition && knownShapes.contains(id)) {
                Push(reference);
                return;
            }
            Push(definition);
            knownShapes.insert(id);
        }
        // A definition that is dropped unsent no longer counts as known, so the
        // next appearance of that shape carries its pixels again.
        void DropOldest() {
            const uint64_t dropped = DefinedShapeId(queue.front());
            queue.pop_front();
            // A dropped packet that defined no shape leaves the known set untouched. While another
            // queued definition of the same id remains, the shape stays known, because that copy
            // will still be delivered.
            if (dropped == 0) {
                return;
            }
            for (const auto& packet : queue) {
                if (DefinedShapeId(packet) == dropped) {
                    return;
                }
            }
            knownShapes.erase(dropped);
        }
    };

    mutable Mutex mutex;
    std::condition_variable packetReady;
    std::map<uint64_t, Subscriber> subscribers GUARDED_BY(mutex);
    uint64_t nextId GUARDED_BY(mutex) = 1;
    uint64_t published GUARDED_BY(mutex) = 0;
    // What a viewer that subscribes now must be given to draw the pointer.
    uint64_t latestShapeId GUARDED_BY(mutex) = 0;
    std::vector<uint8_t> latestDefinition GUARDED_BY(mutex);
    std::vector<uint8_t> latestPosition GUARDED_BY(mutex);
};

CursorBroadcaster::CursorBroadcaster() : impl_(std::make_unique<Impl>()) {}
CursorBroadcaster::~CursorBroadcaster() = default;

bool CursorBroadcaster::HasSubscribers() const {
    MutexLock lock(impl_->mutex);
    return !impl_->subscribers.empty();
}

void CursorBroadcaster::Publish(const std::vector<uint8_t>& packet) {
    if (packet.empty()) {
        return;
    }
    {
        MutexLock lock(impl_->mutex);
        // The position is stored before the subscriber check, so a viewer subscribing later still
        // starts with the pointer's place.
        if (packet[0] == static_cast<uint8_t>(CursorPacketKind::kPosition)) {
            impl_->latestPosition = packet;
        }
        if (impl_->subscribers.empty()) {
            return;
        }
        for (auto& [id, subscriber] : impl_->subscribers) {
            subscriber.Push(packet);
        }
        // Counts only packets that reached at least one subscriber; the count is logged when a
        // viewer unsubscribes.
        ++impl_->published;
    }
    // Notified after the lock is released, so woken waiters do not immediately block on it.
    impl_->packetReady.notify_all();
}

void CursorBroadcaster::PublishShape(uint64_t id, const std::vector<uint8_t>& definition,
                                     const std::vector<uint8_t>& reference, bool forceDefinition) {
    if (definition.empty() || reference.empty()) {
        return;
    }
    {
        MutexLock lock(impl_->mutex);
        impl_->latestShapeId = id;
        impl_->latestDefinition = definition;
        if (impl_->subscribers.empty()) {
            return;
        }
        for (auto& [subscriberId, subscriber] : impl_->subscribers) {
            subscriber.PushShape(id, definition, reference, forceDefinition);
        }
        ++impl_->published;
    }
    impl_->packetReady.notify_all();
}

uint64_t CursorBroadcaster::Subscribe() {
    uint64_t id = 0;
    std::size_t total = 0;
    {
        MutexLock lock(impl_->mutex);
        // Ids start at 1, leaving 0 for the calls that ignore it.
        id = impl_->nextId++;
        Impl::Subscriber& subscriber = impl_->subscribers[id];
        if (!impl_->latestDefinition.empty()) {
            // The definition is forced, so the empty reference is never queued. The position is
            // pushed after it, so the viewer holds the shape first.
            subscriber.PushShape(impl_->latestShapeId, impl_->latestDefinition, {}, true);
        }
        if (!impl_->latestPosition.empty()) {
            subscriber.Push(impl_->latestPosition);
        }
        total = impl_->subscribers.size();
    }
    common::Logger::GetCoreLogger()->info(
        "[CURSOR] Viewer subscribed to the shape channel (id={}, {} total)", id, total);
    return id;
}

void CursorBroadcaster::Unsubscribe(uint64_t id) {
    if (id == 0) {
        return;
    }
    std::size_t remaining = 0;
    uint64_t published = 0;
    {
        MutexLock lock(impl_->mutex);
        if (impl_->subscribers.erase(id) == 0) {
            return;
        }
        remaining = impl_->subscribers.size();
        published = impl_->published;
    }
    // Waiters on the removed id wake, find it gone and return false.
    impl_->packetReady.notify_all();
    common::Logger::GetCoreLogger()->info(
        "[CURSOR] Viewer unsubscribed (id={}, {} remain, {} shapes published)", id, remaining,
        published);
}

bool CursorBroadcaster::WaitForPacket(uint64_t id, std::vector<uint8_t>& out, uint32_t timeoutMs) {
    if (id == 0) {
        return false;
    }
    MutexLock lock(impl_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Impl::Subscriber* subscriber = nullptr;
    // The subscriber is looked up again on every wake, since Unsubscribe may erase it while the
    // lock is released; the pointer is used only under the lock. A timeout of 0 checks once and
    // returns.
    impl_->packetReady.wait_until(lock.Native(), deadline, [&]() REQUIRES(impl_->mutex) {
        auto found = impl_->subscribers.find(id);
        subscriber = found == impl_->subscribers.end() ? nullptr : &found->second;
        return subscriber == nullptr || !subscriber->queue.empty();
    });
    // Reached on a time-out with an empty queue as well as on a vanished id.
    if (subscriber == nullptr || subscriber->queue.empty()) {
        return false;
    }
    out = std::move(subscriber->queue.front());
    subscriber->queue.pop_front();
    return true;
}

}  // namespace velmor::hostcursor
