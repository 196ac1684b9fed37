/*
 * Queues one member's call traffic and sends it on the outbox's own thread. Post sorts each
 * message under mutex_: media is held to a per-stream limit and may be refused while its stream
 * waits for a keyframe, and rosters and chat are counted against a byte cap that stops the outbox
 * once exceeded. Run pops the queue, drops non-keyframe media while the connection's backlog is
 * high, and writes with the mutex released so Post never waits on the socket. Shutdown stops,
 * waits kStopWait for the thread to report finished_, calls onStuck if it has not, then joins.
 */
#include "host/call_member_outbox.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/wire_bytes.h"
#include "protocol/call_magics.h"
#include "protocol/camera_message.h"

namespace velmor {

namespace {

// Byte offsets of the 16-bit sender id; voice messages carry it two bytes further in than camera
// and share ones.
constexpr size_t kCameraSenderOffset = 24;
constexpr size_t kVoiceSenderOffset = 26;

// A message too short to hold the field reads as sender 0, so all such messages of one kind share
// a stream.
uint16_t SenderOf(uint32_t magic, std::span<const uint8_t> bytes) {
    const size_t offset = magic == kMagicMic ? kVoiceSenderOffset : kCameraSenderOffset;
    return bytes.size() >= offset + 2 ? LoadU16(bytes, offset) : 0;
}

// A camera or share message carrying a VP8 keyframe: the frame tag's lowest bit is 0.
bool CarriesKeyframe(uint32_t magic, std::span<const uint8_t> bytes) {
    // Voice is never a keyframe, and neither is a picture with no byte past its header.
    return magic != kMagicMic && bytes.size() > kCameraHeaderSize &&
           (bytes[kCameraHeaderSize] & 1) == 0;
}

bool IsPicture(uint32_t magic) {
    return magic == kMagicCamera || magic == kMagicShare;
}

}  // namespace

CallMemberOutbox::CallMemberOutbox(std::string tag, Write write, std::function<void()> onStuck,
                                   UnsentBytes unsent, RequestKeyframe requestKeyframe)
    : tag_(std::move(tag)),
      write_(std::move(write)),
      onStuck_(std::move(onStuck)),
      unsent_(std::move(unsent)),
      requestKeyframe_(std::move(requestKeyframe)) {
    // sender_ is the last member declared, so every field the thread reads is constructed before
    // it starts.
    sender_ = std::thread([this] { Run(); });
}

CallMemberOutbox::~CallMemberOutbox() {
    Shutdown();
}

void CallMemberOutbox::Shutdown() {
    // Serializes the destructor and explicit Shutdown calls; whichever comes second finds the
    // thread joined and returns.
    std::lock_guard joinLock(joinMutex_);
    if (!sender_.joinable()) {
        return;
    }
    Stop();
    {
        // A sender stuck in a write to a member that reads nothing would hold the join;
        // the connection is ending anyway, so end it to free the write.
        std::unique_lock lock(mutex_);
        // A false result means finished_ was still unset after kStopWait. onStuck runs without
        // mutex_, since the sender must take it to record a failed write and return.
        if (!wake_.wait_for(lock, kStopWait, [this] { return finished_; }) && onStuck_) {
            lock.unlock();
            onStuck_();
        }
    }
    sender_.join();
}

// Leaves `limit` untouched for non-media; callers start it at 0, and RunLocked uses a nonzero
// limit to mean media.
bool CallMemberOutbox::MediaStreamLocked(const Message& message, size_t& limit) const {
    switch (message.magic) {
        case kMagicCamera:
            limit = kCameraPerSender;
            return true;
        case kMagicShare:
            limit = kSharePerSender;
            return true;
        case kMagicMic:
            limit = kVoicePerSender;
            return true;
        default:
            return false;
    }
}

// A member decodes a picture stream only from a keyframe on, so of a stream's queued
// messages a keyframe is the last to give way to a newer one.
void CallMemberOutbox::DropOldestOfStreamLocked(const Message& message) {
    // Example: camera stream queued as K, P1, P2 and a new P3 arrives at limit 3. P1 is erased,
    // which breaks the chain, so P2 goes too and the stream starts awaiting a keyframe;
    // AdmitMediaLocked then refuses P3, leaving K and three drops counted.
    const Stream stream = StreamOf(message);
    auto oldest = std::find_if(queue_.begin(), queue_.end(), [&](const Message& queued) {
        return StreamOf(queued) == stream && !queued.keyframe;
    });
    if (oldest == queue_.end()) {
        oldest = std::find_if(queue_.begin(), queue_.end(),
                              [&](const Message& queued) { return StreamOf(queued) == stream; });
    }
    if (oldest == queue_.end()) {
        return;
    }
    // Voice has no chain, and when the fallback picks a keyframe the stream's later messages are
    // kept.
    const bool brokeChain = IsPicture(message.magic) && !oldest->keyframe;
    const auto next = queue_.erase(oldest);
    ++droppedMedia_;
    if (brokeChain) {
        DropInterPicturesFromLocked(stream, next);
    }
}

void CallMemberOutbox::DropInterPicturesFromLocked(const Stream& stream,
                                                   std::deque<Message>::iterator from) {
    // Other streams' messages are stepped over; reaching the stream's own keyframe ends the walk
    // without marking the stream as awaiting.
    while (from != queue_.end()) {
        if (StreamOf(*from) != stream) {
            ++from;
        } else if (from->keyframe) {
            return;
        } else {
            from = queue_.erase(from);
            ++droppedMedia_;
        }
    }
    // A zero time means never asked, so the request is due at once; try_emplace keeps an ask time
    // already stored.
    awaitingKeyframe_.try_emplace(stream, Clock::time_point{});
}

bool CallMemberOutbox::AwaitsKeyframeLocked(const Message& message) const {
    return IsPicture(message.magic) && !message.keyframe &&
           awaitingKeyframe_.contains(StreamOf(message));
}

bool CallMemberOutbox::KeyframeRequestDueLocked(const Stream& stream) {
    const auto awaiting = awaitingKeyframe_.find(stream);
    const auto now = Clock::now();
    // Example: asked at t, checked at t+0.4 s gives false; at t+1 s it gives true and restamps the
    // time.
    if (awaiting == awaitingKeyframe_.end() ||
        (awaiting->second != Clock::time_point{} &&
         now - awaiting->second < kKeyframeRequestInterval)) {
        return false;
    }
    awaiting->second = now;
    return true;
}

bool CallMemberOutbox::BackloggedLocked() const {
    // Without an `unsent` callback the connection never counts as backlogged.
    return unsent_ && unsent_() > kMaxUnsentBytes;
}

void CallMemberOutbox::NoteHoldingBackLocked(bool holding) {
    // Logs only on a change of state, not for every dropped message.
    if (holding == holdingBack_) {
        return;
    }
    holdingBack_ = holding;
    const auto log = common::Logger::GetCoreLogger();
    if (holding) {
        log->info(
            "[CALL] {}: over {} KB wait unsent to the member - dropping its media until "
            "it catches up ({} dropped so far).",
            tag_, kMaxUnsentBytes >> 10, droppedMedia_);
    } else {
        log->info(
            "[CALL] {}: the member caught up - sending its media again ({} dropped so "
            "far).",
            tag_, droppedMedia_);
    }
}

void CallMemberOutbox::AskKeyframe(const Stream& stream) const {
    if (requestKeyframe_) {
        requestKeyframe_(stream.first, stream.second);
    }
}

bool CallMemberOutbox::AdmitMediaLocked(Message& message, size_t limit, bool& askKeyframe) {
    // Sender and keyframe are read first, because AwaitsKeyframeLocked and StreamOf depend on
    // them.
    message.senderId = SenderOf(message.magic, message.bytes);
    message.keyframe = CarriesKeyframe(message.magic, message.bytes);
    const Stream stream = StreamOf(message);
    // A message that will be refused anyway must not evict a queued one.
    if (!AwaitsKeyframeLocked(message)) {
        const size_t queued = static_cast<size_t>(std::count_if(
            queue_.begin(), queue_.end(), [&](const Message& m) { return StreamOf(m) == stream; }));
        if (queued >= limit) {
            DropOldestOfStreamLocked(message);
        }
    }
    // Checked again because the eviction may just have put this stream into awaiting; an admitted
    // keyframe ends the wait.
    const bool admitted = !AwaitsKeyframeLocked(message);
    if (!admitted) {
        ++droppedMedia_;
    } else if (message.keyframe) {
        awaitingKeyframe_.erase(stream);
    }
    // Due only while the stream still awaits, which after the steps above means this message was
    // refused.
    askKeyframe = KeyframeRequestDueLocked(stream);
    return admitted;
}

bool CallMemberOutbox::Post(const uint8_t* bytes, size_t length) {
    // Fewer than 4 bytes cannot hold the magic.
    if (bytes == nullptr || length < 4) {
        return false;
    }
    Message message;
    message.bytes.assign(bytes, bytes + length);
    message.magic = LoadU32(message.bytes, 0);
    bool stuck = false;
    bool dropped = false;
    bool askKeyframe = false;
    Stream stream;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return false;
        }
        size_t limit = 0;
        if (MediaStreamLocked(message, limit)) {
            dropped = !AdmitMediaLocked(message, limit, askKeyframe);
        } else if (losslessBytes_ + length > kMaxLosslessBytes) {
            stuck = true;
            stopped_ = true;
            queue_.clear();
            losslessBytes_ = 0;
        } else {
            losslessBytes_ += length;
        }
        // Read before the message is moved into the queue.
        stream = StreamOf(message);
        if (!stuck && !dropped) {
            queue_.push_back(std::move(message));
        }
    }
    // Called outside the lock because the callback reaches outside the outbox.
    if (askKeyframe) {
        AskKeyframe(stream);
    }
    wake_.notify_one();
    if (stuck) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] {}: the member has not read {} bytes of rosters and chat - ending its "
            "connection.",
            tag_, kMaxLosslessBytes);
        if (onStuck_) {
            onStuck_();
        }
        return false;
    }
    return true;
}

void CallMemberOutbox::AskCameraKeyframe(uint16_t senderId) {
    const Stream stream{kMagicCamera, senderId};
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        const auto now = Clock::now();
        // Prunes asks older than the interval so the map holds only recent ones.
        std::erase_if(memberAsks_, [&](const auto& ask) {
            return now - ask.second >= kKeyframeRequestInterval;
        });
        // A member's first ask within the interval goes straight to the camera.
        const auto [asked, first] = memberAsks_.try_emplace(senderId, now);
        if (!first) {
            // Due when the member's last ask is an interval old.
            awaitingKeyframe_.try_emplace(stream, asked->second);
            return;
        }
    }
    AskKeyframe(stream);
}

void CallMemberOutbox::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // losslessBytes_ is reset to match the emptied queue.
        queue_.clear();
        losslessBytes_ = 0;
    }
    wake_.notify_all();
}

uint64_t CallMemberOutbox::DroppedMedia() const {
    std::lock_guard lock(mutex_);
    return droppedMedia_;
}

uint64_t CallMemberOutbox::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void CallMemberOutbox::Run() {
    std::unique_lock lock(mutex_);
    RunLocked(lock);
    // Set under the lock, then announced, so Shutdown's timed wait can see it.
    finished_ = true;
    lock.unlock();
    wake_.notify_all();
}

void CallMemberOutbox::RunLocked(std::unique_lock<std::mutex>& lock) {
    while (true) {
        // A stop wins over a non-empty queue; the remaining messages are not sent.
        wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_) {
            return;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        size_t limit = 0;
        if (!MediaStreamLocked(message, limit)) {
            // The lossless cap counts only queued bytes, so it shrinks as each message is taken
            // for writing.
            losslessBytes_ -= message.bytes.size();
        } else if (!message.keyframe && BackloggedLocked()) {
            ++droppedMedia_;
            NoteHoldingBackLocked(true);
            if (IsPicture(message.magic)) {
                const Stream stream = StreamOf(message);
                // The dropped message was the front, so the stream's later inter pictures are
                // dropped from the queue's start.
                DropInterPicturesFromLocked(stream, queue_.begin());
                if (KeyframeRequestDueLocked(stream)) {
                    // Released so the keyframe request does not run under mutex_.
                    lock.unlock();
                    AskKeyframe(stream);
                    lock.lock();
                }
            }
            continue;
        }
        // Only a media inter picture actually written shows the backlog has cleared, since
        // keyframes go out even while holding back.
        if (limit != 0 && !message.keyframe) {
            NoteHoldingBackLocked(false);
        }
        // Written without the lock so Post keeps queueing during a slow write.
        lock.unlock();
        const bool written = write_(message.bytes);
        lock.lock();
        if (!written) {
            // The connection is closing; its reader takes the member out of the call.
            stopped_ = true;
            queue_.clear();
            losslessBytes_ = 0;
            return;
        }
        // Counts only completed writes.
        ++sent_;
    }
}

}  // namespace velmor
