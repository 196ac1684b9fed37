#include "host/call_member_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/wire_bytes.h"
#include "protocol/audio_message.h"
#include "protocol/call_magics.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"
#include "tests/support/hang_limit.h"

namespace velmor {
namespace {

constexpr auto kWait = test::kHangLimit;

// An inter picture, or with `keyframe` a keyframe (the VP8 frame tag's lowest bit 0).
std::vector<uint8_t> Camera(uint16_t sender, uint32_t sequence, uint32_t magic = kMagicCamera,
                            bool keyframe = false) {
    CameraHeader header;
    header.magic = magic;
    header.sequence = sequence;
    header.width = 2;
    header.height = 2;
    header.senderId = sender;
    return *EncodeCameraMessage(header,
                                std::vector<uint8_t>{keyframe ? uint8_t{0} : uint8_t{1}, 2, 3});
}

std::vector<uint8_t> Voice(uint16_t sender, uint32_t sequence) {
    AudioHeader header;
    header.magic = kMagicMic;
    header.sequence = sequence;
    header.senderId = sender;
    return *EncodeAudioMessage(header, std::vector<uint8_t>{9});
}

std::vector<uint8_t> ChatPayload(const std::string& text) {
    return *EncodeChatMessage(ChatHeader{}, text);
}

// A member connection whose reads the test holds back: writes wait at the gate until
// it opens, and every message written is kept.
class GatedMember {
  public:
    bool Write(std::span<const uint8_t> bytes) {
        std::unique_lock lock(mutex_);
        ++writesStarted_;
        changed_.notify_all();
        changed_.wait_for(lock, kWait, [this] { return open_; });
        written_.emplace_back(bytes.begin(), bytes.end());
        changed_.notify_all();
        return !failing_;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }
    bool WaitWritesStarted(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return writesStarted_ >= count; });
    }
    bool WaitWritten(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return written_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> Written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool failing_ = false;
    size_t writesStarted_ = 0;
    std::vector<std::vector<uint8_t>> written_;
};

struct OutboxWithMember {
    GatedMember member;
    std::atomic<int> stuckCalls{0};
    CallMemberOutbox outbox{"Member",
                            [this](std::span<const uint8_t> bytes) { return member.Write(bytes); },
                            [this] {
                                ++stuckCalls;
                                member.Open();
                            }};

    bool Post(const std::vector<uint8_t>& bytes) { return outbox.Post(bytes.data(), bytes.size()); }
};

// Which (magic, sender, sequence) each written message was, in the order written.
std::vector<std::string> Describe(const std::vector<std::vector<uint8_t>>& written) {
    std::vector<std::string> out;
    for (const auto& bytes : written) {
        const uint32_t magic = LoadU32(bytes, 0);
        if (magic == kMagicChat) {
            out.push_back("chat " + std::string(bytes.begin() + kChatHeaderSize, bytes.end()));
        } else {
            const uint16_t sender = LoadU16(bytes, magic == kMagicMic ? 26 : 24);
            const std::string kind = magic == kMagicMic     ? "mic"
                                     : magic == kMagicShare ? "share"
                                                            : "cam";
            out.push_back(kind + " " + std::to_string(sender) + "#" +
                          std::to_string(LoadU32(bytes, 4)));
        }
    }
    return out;
}

// The cameras send inter pictures only: once one is lost the rest cannot be decoded,
// so none goes until a keyframe.
TEST(CallMemberOutboxTest, AMemberThatReadsNothingLosesOldMediaPerStreamButEveryChatLineInOrder) {
    OutboxWithMember m;
    // The first message is taken by the sender and held at the gate.
    ASSERT_TRUE(m.Post(ChatPayload("first")));
    ASSERT_TRUE(m.member.WaitWritesStarted(1));
    // Meanwhile posting never waits: ten frames of each of two cameras, a share,
    // fifteen voice frames, and chat between them.
    for (uint32_t i = 1; i <= 10; ++i) {
        ASSERT_TRUE(m.Post(Camera(1, i)));
        ASSERT_TRUE(m.Post(Camera(2, i)));
        if (i % 5 == 0) {
            ASSERT_TRUE(m.Post(ChatPayload("line " + std::to_string(i))));
        }
    }
    ASSERT_TRUE(m.Post(Camera(1, 1, kMagicShare)));
    for (uint32_t i = 1; i <= 15; ++i) {
        ASSERT_TRUE(m.Post(Voice(3, i)));
    }
    m.member.Open();
    const size_t expected = 1 + 2 + 1 + CallMemberOutbox::kVoicePerSender;
    ASSERT_TRUE(m.member.WaitWritten(expected));
    const std::vector<std::string> want = {"chat first", "chat line 5", "chat line 10", "share 1#1",
                                           "mic 3#6",    "mic 3#7",     "mic 3#8",      "mic 3#9",
                                           "mic 3#10",   "mic 3#11",    "mic 3#12",     "mic 3#13",
                                           "mic 3#14",   "mic 3#15"};
    EXPECT_EQ(Describe(m.member.Written()), want);
    EXPECT_EQ(m.outbox.DroppedMedia(), uint64_t{2 * 10 + 5});
    EXPECT_EQ(m.stuckCalls, 0);
}

// A member who just joined decodes a camera only from a keyframe on: when it waits in
// the queue, the inter pictures after it give way instead (all of them, since each
// needs the one before), and among keyframes alone the oldest goes.
TEST(CallMemberOutboxTest, AQueuedKeyframeOutlastsTheInterPicturesAfterIt) {
    OutboxWithMember m;
    ASSERT_TRUE(m.Post(ChatPayload("first")));
    ASSERT_TRUE(m.member.WaitWritesStarted(1));
    ASSERT_TRUE(m.Post(Camera(1, 1, kMagicCamera, true)));
    for (uint32_t i = 2; i <= 10; ++i) {
        ASSERT_TRUE(m.Post(Camera(1, i)));
    }
    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(m.Post(Camera(2, i, kMagicShare, true)));
    }
    m.member.Open();
    ASSERT_TRUE(m.member.WaitWritten(5));
    const std::vector<std::string> want = {"chat first", "cam 1#1", "share 2#3", "share 2#4",
                                           "share 2#5"};
    EXPECT_EQ(Describe(m.member.Written()), want);
}

TEST(CallMemberOutboxTest, RostersAndChatPilingUpPastTheLimitEndTheMemberInsteadOfDropping) {
    OutboxWithMember m;
    ASSERT_TRUE(m.Post(ChatPayload("held")));
    ASSERT_TRUE(m.member.WaitWritesStarted(1));
    const auto line = ChatPayload(std::string(2000, 'x'));
    size_t posted = 0;
    while (m.Post(line)) {
        ++posted;
        ASSERT_LE(posted * line.size(), CallMemberOutbox::kMaxLosslessBytes);
    }
    EXPECT_EQ(m.stuckCalls, 1);
    EXPECT_EQ(posted, CallMemberOutbox::kMaxLosslessBytes / line.size());
    EXPECT_FALSE(m.Post(Camera(1, 1))) << "a member given up on takes nothing more";
}

TEST(CallMemberOutboxTest, AFailedWriteStopsTheOutboxAndLaterPostsAreRefused) {
    OutboxWithMember m;
    m.member.Fail();
    m.member.Open();
    ASSERT_TRUE(m.Post(ChatPayload("lost")));
    ASSERT_TRUE(m.member.WaitWritten(1));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (m.Post(ChatPayload("more")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(m.Post(ChatPayload("after")));
}

TEST(CallMemberOutboxTest, ShutdownEndsTheConnectionToFreeAWriteThatNeverFinishes) {
    OutboxWithMember m;
    ASSERT_TRUE(m.Post(ChatPayload("stuck")));
    ASSERT_TRUE(m.member.WaitWritesStarted(1));
    // The write waits at the gate until the connection is ended (the stuck callback).
    m.outbox.Shutdown();
    EXPECT_EQ(m.stuckCalls, 1);
    EXPECT_FALSE(m.Post(ChatPayload("after")));
}

}  // namespace
}  // namespace velmor
