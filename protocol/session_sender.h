#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace velmor {

// Sends every byte given, or returns false (the encrypted channel's send in a session).
using SendAll = std::function<bool(std::span<const uint8_t>)>;
// The same, given up (false) when the steady clock (platform::SteadyNowNs) reaches the
// deadline before every byte is out.
using SendAllBefore = std::function<bool(std::span<const uint8_t>, int64_t deadlineNs)>;

// The outgoing side of one connection: a bounded queue of whole messages and the one
// thread that writes them, in order. Nobody else writes to the connection, so messages
// never interleave, and a caller never waits for the peer unless it asks to.
//
// A peer that does not read is the only reason this side closes the connection: no
// write makes progress within kSendDeadline (a message goes out in pieces of
// kWritePiece, each with its own deadline), or more than kQueueLimit bytes of messages
// sent without waiting (Send: notices, replies, input, chat) wait behind the message
// being written, which a peer that reads at the pace of what it asks for never lets
// happen. A message of any size never counts, nor do the messages of producers whose
// pace is the link's (SendAndWait: frames, video units, cursor shapes, sound, clipboard
// chunks): each has at most one queued at a time, and what the link cannot take is
// dropped before it reaches the queue (the video ring laps and restarts at a key
// picture, the cursor publisher keeps its newest packets). Past the bound, a message the
// peer does without (SendIfRoom) is dropped instead. The close hook shuts the socket
// down, which ends the connection's reader and with it the session.
class SessionSender {
  public:
    // As long as the host waits for a silent viewer before it closes the session.
    static constexpr std::chrono::milliseconds kSendDeadline{15'000};
    // As much as messages sent without waiting may pile up behind the message being
    // written before the connection is ended.
    static constexpr size_t kQueueLimit = 4 * 1024 * 1024;
    // What must go out within one send deadline: a link slower than this per deadline
    // (about 4 KB/s) is taken as a peer that does not read.
    static constexpr size_t kWritePiece = 64 * 1024;

    SessionSender(SendAllBefore send, std::function<void()> closeHook = {}, std::string tag = {});
    // Closes and joins the writer; what is still queued is not sent.
    ~SessionSender();
    SessionSender(const SessionSender&) = delete;
    SessionSender& operator=(const SessionSender&) = delete;

    // Queues one whole message and returns at once. False when the connection is closed,
    // and when the queue behind the message being written is full, which closes it.
    bool Send(std::span<const uint8_t> message);
    // As Send, for a message the peer does without while the link is behind (a
    // keep-alive: whatever waits ahead of it says as much): dropped, not queued, when the
    // queue behind the message being written is full. False only when the connection is
    // closed.
    bool SendIfRoom(std::span<const uint8_t> message);
    // "CURS" and "AUDO": header and payload queued as one message.
    bool SendHeaderThenPayload(std::span<const uint8_t> header, std::span<const uint8_t> payload);
    // For a producer whose pace is the link's (tile frames, video units, clipboard chunks,
    // audio, cursor shapes): queues, then waits on its own thread until the message is
    // written. False when it was not (the connection is then closed).
    bool SendAndWait(std::span<const uint8_t> message);
    bool SendHeaderThenPayloadAndWait(std::span<const uint8_t> header,
                                      std::span<const uint8_t> payload);

    // Waits until everything queued so far is written, at most until `deadline`. True when
    // it was; false when the connection closed or the deadline came first.
    bool Flush(std::chrono::steady_clock::time_point deadline);
    // Bytes queued and not yet written, what is left of the message being written included.
    size_t QueuedBytes() const;
    // Bytes of messages sent without waiting that may still be queued behind the message
    // being written before the queue is full; 0 once closed.
    size_t Room() const;
    // Bytes of the largest message queued so far.
    size_t LargestMessage() const;

    // Refuses every later message, drops what is queued and runs the close hook (once).
    // Safe from any thread; never waits for the peer.
    void Close();
    bool Closed() const;
    // Refuses every later message but still writes what is queued, each message within
    // its deadline; then the writer runs `finished` (at once here when nothing is
    // queued). For an end this side chose: what was said last still reaches the peer.
    // Safe from any thread; never waits for the peer.
    void FinishAfterQueued(std::function<void()> finished);
    // True once FinishAfterQueued or Close refused later messages.
    bool Refusing() const;
    // Closes and returns once the writer has stopped, so the socket may be closed after
    // it. Any thread but the writer; any number of times.
    void Stop();

  private:
    // What a message waiting in the queue counts for.
    enum class Waiting {
        // Sent without waiting: counts against the queue's bound.
        kCounted,
        // The same, dropped when the queue is full.
        kDroppable,
        // Its producer waits until it is written: never counts.
        kPacedByProducer,
    };
    struct Message {
        std::vector<uint8_t> bytes;
        uint64_t number = 0;
        bool counted = false;
    };
    static constexpr uint64_t kDropped = ~uint64_t{0};

    // The number of the queued message; 0 when refused, kDropped when dropped.
    uint64_t Queue(std::span<const uint8_t> header, std::span<const uint8_t> payload,
                   Waiting waiting) EXCLUDES(mutex_);
    bool WaitWritten(uint64_t number) EXCLUDES(mutex_);
    void WriteLoop(std::stop_token stop) EXCLUDES(mutex_);
    // Writes one message piece by piece; false (logged) when a piece missed its deadline
    // or the link failed.
    bool WriteInPieces(const Message& message) EXCLUDES(mutex_);
    // Runs the close hook with mutex_ let go, and takes it again.
    void CloseLocked() REQUIRES(mutex_);

    SendAllBefore send_;
    std::function<void()> closeHook_;
    std::string tag_;

    mutable Mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<Message> queue_ GUARDED_BY(mutex_);
    // Bytes of the messages behind the one being written.
    size_t queuedBytes_ GUARDED_BY(mutex_) = 0;
    // The part of them that counts against kQueueLimit.
    size_t countedBytes_ GUARDED_BY(mutex_) = 0;
    // What is left to write of the message being written.
    size_t writingBytes_ GUARDED_BY(mutex_) = 0;
    // Counts the pieces written, so a waiting producer tells a slow link from a dead one.
    uint64_t piecesWritten_ GUARDED_BY(mutex_) = 0;
    uint64_t lastQueued_ GUARDED_BY(mutex_) = 0;
    size_t largestMessage_ GUARDED_BY(mutex_) = 0;
    uint64_t lastWritten_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
    bool closeHookRan_ GUARDED_BY(mutex_) = false;
    bool finishing_ GUARDED_BY(mutex_) = false;
    std::function<void()> finished_ GUARDED_BY(mutex_);
    Mutex stopMutex_ ACQUIRED_BEFORE(mutex_);
    std::jthread writer_ GUARDED_BY(stopMutex_);
};

}  // namespace velmor
