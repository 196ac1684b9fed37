#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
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
//
// A socket takes megabytes before a write waits, so the queue alone would let the
// member fall minutes behind, with rosters and chat stuck behind the media. While more
// than kMaxUnsentBytes wait unsent on the connection, the sender drops live media
// instead of writing it; picture keyframes still go, since nothing decodes without them.
// An inter picture dropped, here or in the queue, makes the later inter pictures of its
// stream undecodable: they are dropped too until the stream's next keyframe, which is
// asked for at once (`requestKeyframe`) and again every kKeyframeRequestInterval.
class CallMemberOutbox {
  public:
    using Write = std::function<bool(std::span<const uint8_t>)>;
    // Bytes written to the member's connection that have not left this machine.
    using UnsentBytes = std::function<size_t()>;
    // Asks `senderId`'s picture stream (`magic`: camera or share) for a keyframe.
    using RequestKeyframe = std::function<void(uint32_t magic, uint16_t senderId)>;

    static constexpr size_t kCameraPerSender = 3;
    static constexpr size_t kSharePerSender = 3;
    static constexpr size_t kVoicePerSender = 10;
    static constexpr size_t kMaxLosslessBytes = 4u << 20;
    // Rosters and chat wait behind at most this much, a fraction of a second on any
    // link a meeting is usable on; it still holds a camera keyframe and a few inter
    // pictures, so a healthy connection's bursts never drop media.
    static constexpr size_t kMaxUnsentBytes = 128u << 10;
    static constexpr std::chrono::seconds kKeyframeRequestInterval{1};
    // How long the destructor lets a write in progress finish before it ends the
    // connection to free it.
    static constexpr std::chrono::seconds kStopWait{2};

    // `write` sends one whole message on the member's connection. Without `unsent` the
    // connection's backlog is not watched.
    CallMemberOutbox(std::string tag, Write write, std::function<void()> onStuck,
                     UnsentBytes unsent = nullptr, RequestKeyframe requestKeyframe = nullptr);
    // Shuts down.
    ~CallMemberOutbox();
    CallMemberOutbox(const CallMemberOutbox&) = delete;
    CallMemberOutbox& operator=(const CallMemberOutbox&) = delete;

    // Queues one whole message without waiting; false once the outbox has stopped.
    bool Post(const uint8_t* bytes, size_t length);
    // The member asked for `senderId`'s camera keyframe: it cannot show that camera until
    // one comes. The camera is asked at once, unless this member had it asked less than
    // kKeyframeRequestInterval ago: each keyframe goes to every member, so a member that
    // asks over and over must not make a camera send nothing else. Such a request waits:
    // the camera's inter pictures, which the member cannot decode, are not sent, and the
    // camera is asked once the interval has passed.
    void AskCameraKeyframe(uint16_t senderId);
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

    using Stream = std::pair<uint32_t, uint16_t>;  // magic, sender
    using Clock = std::chrono::steady_clock;

    void Run();
    void RunLocked(std::unique_lock<std::mutex>& lock);
    bool MediaStreamLocked(const Message& message, size_t& limit) const;
    // Reads the stream a media message being posted belongs to and makes room for it;
    // false when it is dropped itself. `askKeyframe` is set when its stream's keyframe
    // request is due.
    bool AdmitMediaLocked(Message& message, size_t limit, bool& askKeyframe);
    void DropOldestOfStreamLocked(const Message& message);
    // Drops the stream's inter pictures queued from `from` on up to its next queued
    // keyframe; without one, the stream waits for a keyframe to be posted.
    void DropInterPicturesFromLocked(const Stream& stream, std::deque<Message>::iterator from);
    bool AwaitsKeyframeLocked(const Message& message) const;
    // True when the stream waits for a keyframe and it is time to ask (again).
    bool KeyframeRequestDueLocked(const Stream& stream);
    bool BackloggedLocked() const;
    // Logs when media starts or stops being dropped for the connection's backlog.
    void NoteHoldingBackLocked(bool holding);
    void AskKeyframe(const Stream& stream) const;
    static Stream StreamOf(const Message& message) { return {message.magic, message.senderId}; }

    const std::string tag_;
    const Write write_;
    const std::function<void()> onStuck_;
    const UnsentBytes unsent_;
    const RequestKeyframe requestKeyframe_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    size_t losslessBytes_ = 0;
    // Picture streams whose inter pictures are refused until a keyframe is posted, with
    // the time their keyframe was last asked for.
    std::map<Stream, Clock::time_point> awaitingKeyframe_;
    // When the member last had each camera asked for a keyframe, within the interval.
    std::map<uint16_t, Clock::time_point> memberAsks_;
    bool holdingBack_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    uint64_t droppedMedia_ = 0;
    uint64_t sent_ = 0;
    std::mutex joinMutex_;
    std::thread sender_;
};

}  // namespace velmor
