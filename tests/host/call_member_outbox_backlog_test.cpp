#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_io.h"
#include "foundation/wire_bytes.h"
#include "host/call_member_outbox.h"
#include "platform/socket_backlog.h"
#include "protocol/audio_message.h"
#include "protocol/call_magics.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"
#include "tests/support/socket_pair.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPictureBytes = 16 << 10;
constexpr uint32_t kPictures = 256;
// As the host's connections have it: megabytes fit before a write waits.
constexpr int kHostSendBuffer = 4 << 20;

std::vector<uint8_t> Picture(uint32_t sequence, bool keyframe) {
    CameraHeader header;
    header.magic = kMagicCamera;
    header.sequence = sequence;
    header.width = 2;
    header.height = 2;
    header.senderId = 1;
    std::vector<uint8_t> vp8(kPictureBytes, 0x55);
    vp8[0] = keyframe ? 0 : 1;  // the VP8 frame tag's lowest bit: 0 on keyframes
    return *EncodeCameraMessage(header, vp8);
}

std::vector<uint8_t> Voice(uint32_t sequence) {
    AudioHeader header;
    header.magic = kMagicMic;
    header.sequence = sequence;
    header.senderId = 2;
    return *EncodeAudioMessage(header, std::vector<uint8_t>(80, 9));
}

std::vector<uint8_t> Chat(const std::string& text) {
    return *EncodeChatMessage(ChatHeader{}, text);
}

// Each message goes behind its length, so the member's end can tell them apart.
bool SendFramed(int socket, std::span<const uint8_t> message) {
    std::vector<uint8_t> length(4);
    StoreU32(length, 0, static_cast<uint32_t>(message.size()));
    return SocketSendAll(socket, length, message);
}

// What the member's end read: chat lines, camera sequence numbers, voice frames.
struct Received {
    std::vector<std::string> chat;
    std::vector<uint32_t> pictures;
    size_t voices = 0;
    size_t bytes = 0;
};

// Reads until the chat line `last`; false when the stream ends or times out before.
bool ReadUntilChat(int socket, const std::string& last, Received& received) {
    while (true) {
        std::vector<uint8_t> length(4);
        if (!SocketRecvAll(socket, length)) {
            return false;
        }
        std::vector<uint8_t> message(LoadU32(length, 0));
        if (message.size() < 4 || !SocketRecvAll(socket, message)) {
            return false;
        }
        received.bytes += message.size();
        const uint32_t magic = LoadU32(message, 0);
        if (magic == kMagicCamera) {
            received.pictures.push_back(LoadU32(message, 4));
        } else if (magic == kMagicMic) {
            ++received.voices;
        } else {
            received.chat.emplace_back(message.begin() + kChatHeaderSize, message.end());
            if (received.chat.back() == last) {
                return true;
            }
        }
    }
}

// Waits until the sender has dealt with everything posted, so its queue never fills
// and only the connection's backlog decides what is dropped.
bool WaitTaken(const CallMemberOutbox& outbox, uint64_t posted) {
    return test::WaitUntil([&] { return outbox.Sent() + outbox.DroppedMedia() >= posted; },
                           test::kHangLimit, 100us);
}

// A member who stops reading while the host's camera, a voice and chat keep coming:
// the host runs at most kMaxUnsentBytes ahead instead of megabytes, every chat line
// arrives in order as soon as the member reads again, and the camera stream it gets
// has no hole: pictures after a lost one wait for the keyframe asked for.
TEST(CallMemberOutboxBacklogTest, AMemberThatStopsReadingGetsEveryChatLineWhileMediaIsDropped) {
    test::SocketPair sockets = test::SocketPair::LoopbackTcp();
    const int host = sockets.First();
    ASSERT_EQ(setsockopt(host, SOL_SOCKET, SO_SNDBUF, &kHostSendBuffer, sizeof(kHostSendBuffer)),
              0);
    std::atomic<int> keyframeRequests{0};
    CallMemberOutbox outbox{
        "Member", [host](std::span<const uint8_t> bytes) { return SendFramed(host, bytes); },
        nullptr, [host] { return platform::UnsentSocketBytes(host).value_or(0); },
        [&](uint32_t magic, uint16_t sender) {
            EXPECT_EQ(magic, kMagicCamera);
            EXPECT_EQ(sender, 1);
            ++keyframeRequests;
        }};
    const auto post = [&](const std::vector<uint8_t>& bytes) {
        return outbox.Post(bytes.data(), bytes.size());
    };

    uint64_t posted = 0;
    size_t mostUnsent = 0;
    std::vector<std::string> chatPosted;
    for (uint32_t i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(post(Picture(i, i == 0)));
        ASSERT_TRUE(post(Voice(i)));
        posted += 2;
        if (i % 16 == 0) {
            chatPosted.push_back("line " + std::to_string(i));
            ASSERT_TRUE(post(Chat(chatPosted.back())));
            ++posted;
        }
        ASSERT_TRUE(WaitTaken(outbox, posted));
        mostUnsent = std::max(mostUnsent, platform::UnsentSocketBytes(host).value_or(0));
    }
    chatPosted.push_back("last");
    ASSERT_TRUE(post(Chat("last")));

    EXPECT_GT(mostUnsent, size_t{0}) << "the member's end took everything: nothing was tested";
    EXPECT_LE(mostUnsent, CallMemberOutbox::kMaxUnsentBytes + 2 * kPictureBytes);
    EXPECT_GT(outbox.DroppedMedia(), uint64_t{kPictures / 2});
    EXPECT_GE(keyframeRequests.load(), 1);

    Received received;
    ASSERT_TRUE(ReadUntilChat(sockets.Second(), "last", received));
    EXPECT_EQ(received.chat, chatPosted);
    EXPECT_LT(received.bytes, kPictures * kPictureBytes / 4);
    EXPECT_LT(received.voices, kPictures);
    ASSERT_FALSE(received.pictures.empty());
    EXPECT_EQ(received.pictures.front(), 0u) << "the keyframe goes first";
    for (size_t i = 1; i < received.pictures.size(); ++i) {
        EXPECT_EQ(received.pictures[i], received.pictures[i - 1] + 1) << "a hole in the stream";
    }

    // The keyframe asked for mends the stream for the member, who reads again.
    ASSERT_TRUE(post(Picture(kPictures, true)));
    ASSERT_TRUE(post(Picture(kPictures + 1, false)));
    ASSERT_TRUE(post(Chat("mended")));
    Received after;
    ASSERT_TRUE(ReadUntilChat(sockets.Second(), "mended", after));
    EXPECT_EQ(after.pictures, (std::vector<uint32_t>{kPictures, kPictures + 1}));
}

}  // namespace
}  // namespace velmor
