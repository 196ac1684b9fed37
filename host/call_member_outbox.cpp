#include "host/call_member_outbox.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/wire_bytes.h"
#include "protocol/call_magics.h"
#include "protocol/camera_message.h"

namespace velmor {

namespace {

constexpr size_t kCameraSenderOffset = 24;
constexpr size_t kVoiceSenderOffset = 26;

uint16_t SenderOf(uint32_t magic, std::span<const uint8_t> bytes) {
    const size_t offset = magic == kMagicMic ? kVoiceSenderOffset : kCameraSenderOffset;
    return bytes.size() >= offset + 2 ? LoadU16(bytes, offset) : 0;
}

// A camera or share message carrying a VP8 keyframe: the frame tag's lowest bit is 0.
bool CarriesKeyframe(uint32_t magic, std::span<const uint8_t> bytes) {
    return magic != kMagicMic && bytes.size() > kCameraHeaderSize &&
           (bytes[kCameraHeaderSize] & 1) == 0;
}

}  // namespace

CallMemberOutbox::CallMemberOutbox(std::string tag, Write write, std::function<void()> onStuck)
    : tag_(std::move(tag)), write_(std::move(write)), onStuck_(std::move(onStuck)) {
    sender_ = std::thread([this] { Run(); });
}

CallMemberOutbox::~CallMemberOutbox() {
    Shutdown();
}

void CallMemberOutbox::Shutdown() {
    std::lock_guard joinLock(joinMutex_);
    if (!sender_.joinable()) {
        return;
    }
    Stop();
    {
        // A sender stuck in a write to a member that reads nothing would hold the join;
        // the connection is ending anyway, so end it to free the write.
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, kStopWait, [this] { return finished_; }) && onStuck_) {
            lock.unlock();
            onStuck_();
        }
    }
    sender_.join();
}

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
    const auto sameStream = [&](const Message& queued) {
        return queued.magic == message.magic && queued.senderId == message.senderId;
    };
    auto oldest = std::find_if(queue_.begin(), queue_.end(), [&](const Message& queued) {
        return sameStream(queued) && !queued.keyframe;
    });
    if (oldest == queue_.end()) {
        oldest = std::find_if(queue_.begin(), queue_.end(), sameStream);
    }
    if (oldest != queue_.end()) {
        queue_.erase(oldest);
        ++droppedMedia_;
    }
}

bool CallMemberOutbox::Post(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < 4) {
        return false;
    }
    Message message;
    message.bytes.assign(bytes, bytes + length);
    message.magic = LoadU32(message.bytes, 0);
    bool stuck = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return false;
        }
        size_t limit = 0;
        if (MediaStreamLocked(message, limit)) {
            message.senderId = SenderOf(message.magic, message.bytes);
            message.keyframe = CarriesKeyframe(message.magic, message.bytes);
            const size_t queued = static_cast<size_t>(
                std::count_if(queue_.begin(), queue_.end(), [&](const Message& m) {
                    return m.magic == message.magic && m.senderId == message.senderId;
                }));
            if (queued >= limit) {
                DropOldestOfStreamLocked(message);
            }
        } else if (losslessBytes_ + length > kMaxLosslessBytes) {
            stuck = true;
            stopped_ = true;
            queue_.clear();
            losslessBytes_ = 0;
        } else {
            losslessBytes_ += length;
        }
        if (!stuck) {
            queue_.push_back(std::move(message));
        }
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

void CallMemberOutbox::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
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
    finished_ = true;
    lock.unlock();
    wake_.notify_all();
}

void CallMemberOutbox::RunLocked(std::unique_lock<std::mutex>& lock) {
    while (true) {
        wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_) {
            return;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        size_t limit = 0;
        if (!MediaStreamLocked(message, limit)) {
            losslessBytes_ -= message.bytes.size();
        }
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
        ++sent_;
    }
}

}  // namespace velmor
