/*
 * Checks the viewer's outgoing control messages by calling each sender against the fixture's
 * accepted session and reading, in order, what arrives at the host end. Call state, clipboard
 * chunks and text, guest and host meeting chat, and the session-ending announcement are each
 * decoded on the host side and compared field by field. Refusals are checked two ways: by return
 * value, and by a keep-alive marker that proves no stray message went out. The test reads refusal
 * lines from the recorded journal only after pumping the main queue.
 */
#include "viewer/viewer_control_messages.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "protocol/notice_messages.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {
namespace {

class ViewerControlMessagesTest : public test::AcceptedSessionTest {
  protected:
    // Reads the next message at the host and expects an input packet. Any other header yields a
    // default packet, so the field checks fail instead of dereferencing null.
    InputPacket ReadPacket() {
        const SessionMessage message = ReadAtHost();
        EXPECT_EQ(message.magic, kMagicInput);
        const auto* packet = std::get_if<InputPacket>(&message.header);
        return packet ? *packet : InputPacket{};
    }

    // A keep-alive written after the messages under test: the next message the host
    // reads after them must be this one, so nothing else was sent.
    void ExpectNothingMoreThanMarker() {
        const auto keep = EncodeKeepAlive();
        ASSERT_TRUE(session_->SendBytes(keep.data(), keep.size()));
        EXPECT_EQ(ReadAtHost().magic, kMagicKeepAlive);
    }
};

// Each case sends call state for profile 7 and expects three packets in order: stream profile,
// device state, then camera permission.
TEST_F(ViewerControlMessagesTest, CallStateCarriesProfileDevicesAndTheFirstCameraRequest) {
    struct Case {
        bool meeting;
        bool shareCapable;
        CallDeviceSwitches switches;
        // Expected value and pointerOrValue of this case's device-state packet.
        uint64_t a;
        uint64_t b;
    };
    const std::vector<Case> cases = {
        {false, true, {false, true}, 6, 1},
        {true, false, {false, false}, 0, 1},
        {false, false, {false, false}, 0, 0},
        {false, true, {true, false}, 5, 1},
    };
    for (const auto& c : cases) {
        session_->meeting = c.meeting;
        session_->hostShareCapable = c.shareCapable;
        // Reset so that each case's camera request counts as the first announcement. Without it,
        // later cases would send no camera packet and the third read would find the wrong message.
        session_->lastAnnouncedCamera = -1;
        SendCallState(session_, 7, c.switches);
        const InputPacket profile = ReadPacket();
        EXPECT_TRUE(profile.Is(InputControlCode::StreamProfile));
        EXPECT_EQ(profile.flags, 4u) << "the profile is clamped to 3, then sent plus one";
        const InputPacket devices = ReadPacket();
        EXPECT_TRUE(devices.Is(InputControlCode::CallDeviceState));
        EXPECT_EQ(devices.value, c.a);
        EXPECT_EQ(devices.pointerOrValue, c.b);
        const InputPacket camera = ReadPacket();
        EXPECT_TRUE(camera.Is(InputControlCode::CameraPermission));
        EXPECT_EQ(camera.value, c.switches.camera ? 1u : 0u);
    }
}

TEST_F(ViewerControlMessagesTest, CameraRequestRepeatsOnlyWhenTheCameraChanges) {
    // Permission starts granted so the test can see the camera-off switch withdraw it.
    session_->cameraAllowed = true;
    SendCallState(session_, 0, {false, false});
    // Drains the first call state's profile, device and camera packets.
    for (int i = 0; i < 3; ++i)
        ReadPacket();
    EXPECT_FALSE(session_->cameraAllowed) << "turning the camera off withdraws the permission";
    // Same switches again. The camera has not changed, so only profile and device state should
    // follow, and the marker confirms nothing else did.
    SendCallState(session_, 0, {false, false});
    EXPECT_TRUE(ReadPacket().Is(InputControlCode::StreamProfile));
    EXPECT_TRUE(ReadPacket().Is(InputControlCode::CallDeviceState));
    ExpectNothingMoreThanMarker();
}

TEST_F(ViewerControlMessagesTest, NothingBeforeStreaming) {
    // With streaming off, even a camera-on call state writes nothing.
    session_->streaming = false;
    SendCallState(session_, 0, {true, true});
    ExpectNothingMoreThanMarker();
}

TEST_F(ViewerControlMessagesTest, ClipboardPayloadsTravelInChunks) {
    struct Case {
        size_t size;
        std::vector<std::pair<uint8_t, uint32_t>> flagsAndLengths;
    };
    // 16384 bytes is the largest single chunk. One byte more splits into a full chunk flagged as
    // having more, plus a one-byte last chunk.
    const std::vector<Case> cases = {
        {1, {{kClipboardOnlyChunk, 1}}},
        {16384, {{kClipboardOnlyChunk, 16384}}},
        {16385, {{kClipboardMoreChunks, 16384}, {kClipboardLastChunk, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.size);
        // Bytes count up and wrap at 256, so a dropped or reordered chunk shows up as a mismatch
        // after reassembly.
        std::iota(bytes.begin(), bytes.end(), uint8_t{0});
        ASSERT_TRUE(SendViewerClipboardPayload(session_.get(), 2, 0xABCDEF, bytes));
        std::vector<uint8_t> received;
        for (size_t i = 0; i < c.flagsAndLengths.size(); ++i) {
            const SessionMessage message = ReadAtHost();
            const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header);
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(chunk->flag, c.flagsAndLengths[i].first);
            EXPECT_EQ(chunk->chunkLength, c.flagsAndLengths[i].second);
            // A lone chunk carries index 0; split chunks are numbered from 0 in send order.
            EXPECT_EQ(chunk->index, c.flagsAndLengths.size() == 1 ? 0u : i);
            EXPECT_EQ(chunk->payloadType, 2);
            EXPECT_EQ(chunk->payloadHash, 0xABCDEFu);
            received.insert(received.end(), message.payload.begin(), message.payload.end());
        }
        EXPECT_EQ(received, bytes);
    }
    // An empty payload and a null session are both refused, and the marker shows neither wrote
    // anything.
    EXPECT_FALSE(SendViewerClipboardPayload(session_.get(), 1, 0, {}));
    EXPECT_FALSE(SendViewerClipboardPayload(nullptr, 1, 0, std::vector<uint8_t>(4)));
    ExpectNothingMoreThanMarker();
}

TEST_F(ViewerControlMessagesTest, ChatLinesUpToTheLimitReachTheHost) {
    // Host call media is set so that meeting state alone decides whether chat goes out.
    session_->hostHasCallMedia = true;

    session_->meeting = false;
    // Outside a meeting the line is refused, and the journal check below shows it logs nothing.
    EXPECT_FALSE(SendMeetingChat(recorded_.journal, session_.get(), L"hello"));
    session_->meeting = true;
    // 2048 ASCII characters are 2048 UTF-8 bytes, exactly the limit; 2049 is one over.
    EXPECT_TRUE(SendMeetingChat(recorded_.journal, session_.get(), std::wstring(2048, L'x')));
    EXPECT_FALSE(SendMeetingChat(recorded_.journal, session_.get(), std::wstring(2049, L'x')));
    EXPECT_FALSE(SendMeetingChat(recorded_.journal, session_.get(), L""));
    // Four characters, but ü and ß take two UTF-8 bytes each, so six payload bytes arrive.
    EXPECT_TRUE(SendMeetingChat(recorded_.journal, session_.get(), L"gr\u00FC\u00DF"));

    const SessionMessage longLine = ReadAtHost();
    ASSERT_EQ(longLine.magic, kMagicChat);
    EXPECT_EQ(longLine.payload.size(), 2048u);
    const SessionMessage shortLine = ReadAtHost();
    EXPECT_EQ(std::string(shortLine.payload.begin(), shortLine.payload.end()),
              "gr\xC3\xBC\xC3\x9F");
    ExpectNothingMoreThanMarker();

    // Pumps the main queue before the journal is read, so queued refusal lines are in place.
    platform::PumpMainQueue();
    const std::string refusal =
        "[!] Chat line is empty or too long (max 2048 bytes UTF-8) - not sent.";
    // Two refusals logged: the 2049-byte line and the empty line.
    EXPECT_EQ(recorded_.lines, (std::vector<std::string>{refusal, refusal}))
        << "the non-meeting session refused silently";
}

TEST_F(ViewerControlMessagesTest, HostChatLineGoesToEveryMemberWhole) {
    std::vector<std::vector<uint8_t>> sent;
    // Records each buffer meant for every member and reports success.
    const auto sendToAll = [&](const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + size);
        return true;
    };
    call::CallState& hosted = calls_.hostCall.state;
    EXPECT_TRUE(SendHostMeetingChat(recorded_.journal, hosted, L"caf\u00E9", sendToAll));
    EXPECT_FALSE(
        SendHostMeetingChat(recorded_.journal, hosted, std::wstring(2049, L'x'), sendToAll));
    // An empty sender function is refused, and the journal check shows it logs no refusal line.
    EXPECT_FALSE(SendHostMeetingChat(recorded_.journal, hosted, L"no registry", {}));
    // Only the line that went out is echoed into the hosted call, as the host's own.
    const auto echoed = hosted.ChatLog();
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].senderId, 0);
    EXPECT_EQ(echoed[0].text, L"caf\u00E9");

    ASSERT_EQ(sent.size(), 1u);
    const auto header = DecodeChatHeader(sent[0]);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->senderId, 0);
    // "café" is four characters but five UTF-8 bytes, since é takes two.
    EXPECT_EQ(header->textLength, 5u);
    // Only checked to be later than 1.6e12 milliseconds.
    EXPECT_GT(header->sendTimeMs, 1'600'000'000'000u) << "milliseconds since 1970";
    // The UTF-8 text follows the fixed-size chat header directly.
    EXPECT_EQ(std::string(sent[0].begin() + kChatHeaderSize, sent[0].end()), "caf\xC3\xA9");
    platform::PumpMainQueue();
    EXPECT_EQ(recorded_.lines,
              (std::vector<std::string>{
                  "[!] Chat line is empty or too long (max 2048 bytes UTF-8) - not sent."}));
}

TEST_F(ViewerControlMessagesTest, ClipboardTextIsPushedAtOnceAsText) {
    // Returns the bytes sent: seven for "pasted " plus three for the check mark gives 10.
    EXPECT_EQ(SendViewerClipboardTextNow(session_.get(), "pasted \xE2\x9C\x93", 0x77), 10u);
    const SessionMessage message = ReadAtHost();
    const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header);
    ASSERT_NE(chunk, nullptr);
    // Type 1 here, against type 2 passed in the payload test above.
    EXPECT_EQ(chunk->payloadType, 1);
    EXPECT_EQ(chunk->payloadHash, 0x77u);
    EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()), "pasted \xE2\x9C\x93");

    // Empty text or a null session sends nothing and returns 0.
    EXPECT_EQ(SendViewerClipboardTextNow(session_.get(), "", 0), 0u);
    EXPECT_EQ(SendViewerClipboardTextNow(nullptr, "text", 0), 0u);
    ExpectNothingMoreThanMarker();
}

TEST_F(ViewerControlMessagesTest, EndingAnnouncementGoesToEveryOpenSession) {
    ViewerSessionRegistry sessions;
    session_->id = sessions.NextSessionId();
    sessions.Add(session_);
    // A second session with no connection behind it. The announcement to the registry must still
    // reach session_.
    auto closed = std::make_shared<ViewerSession>();
    closed->id = sessions.NextSessionId();
    sessions.Add(closed);
    // Only session_'s host end is read; the 2 passed in comes back as the packet's value.
    AnnounceAllViewerSessionsEnding(sessions, 2);
    const InputPacket ending = ReadPacket();
    EXPECT_TRUE(ending.Is(InputControlCode::SessionEnding));
    EXPECT_EQ(ending.value, 2u);
}

}  // namespace
}  // namespace velmor
