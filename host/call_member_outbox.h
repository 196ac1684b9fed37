#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmor {

// The call traffic on its way to one member, sent by a thread of the member's own.
// Relays and push loops only queue here, so a member that stops reading delays nobody
// but itself: the reader that relays for another member goes on reading, and the push
// loops go on pushing.
//
// Camera, share and voice messages are live media: each stream (kind and sender) keeps
// at most a few messages, and the oldest goes when a newer one arrives, except that a
// picture keyframe outlasts the inter pictures queued after it (without it they cannot
// be decoded, and a member who just joined would see nothing until the next one).
// Rosters and chat are never dropped; when so many of them pile up that the member
// plainly reads nothing (kMaxLosslessBytes), the outbox gives up on the member and
// calls `onStuck`, which ends its connection.
class CallMemberOutbox {
  public:
    using Write = std::function<bool(std::span<const uint8_t>)>;

    static constexpr size_t kCameraPerSender = 3;
    static constexpr size_t kSharePerSender = 3;
    static constexpr size_t kVoicePerSender = 10;
    static constexpr size_t kMaxLosslessBytes = 4u << 20;
    // How long the destructor lets a write in progress finish before it ends the
    // connection to free it.
    static constexpr std::chrono::seconds kStopWait{2};

    // `write` sends one whole message on the member's connection.
    CallMemberOutbox(std::string tag, Write write, std::function<void()> onStuck);
    // Shuts down.
    ~CallMemberOutbox();
    CallMemberOutbox(const CallMemberOutbox&) = delete;
    CallMemberOutbox& operator=(const CallMemberOutbox&) = delete;

    // Queues one whole message without waiting; false once the outbox has stopped.
    bool Post(const uint8_t* bytes, size_t length);
    // Drops what is queued and refuses more; a write in progress finishes.
    void Stop();
    // Stops and joins the sender, ending the connection (`onStuck`) when a write in
    // progress does not finish within kStopWait. The connection's objects that `write`
    // uses may go once this returns.
    void Shutdown();

    uint64_t DroppedMedia() const;
    uint64_t Sent() const;

  private:
    struct Message {
        uint32_t magic = 0;
        uint16_t senderId = 0;
        bool keyframe = false;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void RunLocked(std::unique_lock<std::mutex>& lock);
    bool MediaStreamLocked(const Message& message, size_t& limit) const;
    void DropOldestOfStreamLocked(const Message& message);

    const std::string tag_;
    const Write write_;
    const std::function<void()> onStuck_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    size_t losslessBytes_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
    uint64_t droppedMedia_ = 0;
    uint64_t sent_ = 0;
    std::mutex joinMutex_;
    std::thread sender_;
};

}  // namespace velmor
