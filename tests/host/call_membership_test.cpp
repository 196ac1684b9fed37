#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "host/call_member_outbox.h"
#include "media/call_service.h"
#include "media/host_call_receivers.h"
#include "tests/host/call_member_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using test::CallMemberLink;
using test::Control;

constexpr auto kMembershipWait = test::kHangLimit;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

const CameraHeader* CameraOf(const SessionMessage& message) {
    return std::get_if<CameraHeader>(&message.header);
}
const ChatHeader* ChatOf(const SessionMessage& message) {
    return std::get_if<ChatHeader>(&message.header);
}
std::string TextOf(const SessionMessage& message) {
    return std::string(message.payload.begin(), message.payload.end());
}

class CallMembershipTest : public ::testing::Test {
  protected:
    void SetUp() override { EXPECT_TRUE(settings::SetCallFeaturesEnabled(true)); }

    hostcall::CallRegistry& Registry() { return calls_.hostCall.registry; }
    call::CallState& HostCall() { return calls_.hostCall.state; }

    // Everything a host reader did before it handled `line` is done once the line shows
    // in the host's chat.
    bool WaitForHostChat(const std::string& line) {
        return test::WaitUntil(
            [&] {
                const auto log = HostCall().ChatLog();
                return std::any_of(log.begin(), log.end(),
                                   [&](const auto& message) { return message.text == Wide(line); });
            },
            kMembershipWait, std::chrono::milliseconds(2));
    }

    test::LogCapture log_;
    test::TempHome home_;
    media::CallService calls_;
    int syncCount_ = 0;

    void Sync(CallMemberLink& link) {
        const std::string line = "sync " + std::to_string(++syncCount_);
        ASSERT_TRUE(link.SendChat(line));
        ASSERT_TRUE(WaitForHostChat(line));
    }
};

// A meeting declaration brings the camera without asking and the presenter slot, and
// only a declaration does: a viewer in an ordinary call, meeting or not, is asked.
TEST_F(CallMembershipTest, MeetingPrivilegesComeOnlyWithTheDeclaration) {
    struct Row {
        bool declaresMeeting;
        bool hostRunsMeeting;
        bool privileged;
    };
    for (const Row row :
         {Row{false, false, false}, Row{false, true, false}, Row{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "declares " << row.declaresMeeting << ", host meeting "
                                        << row.hostRunsMeeting);
        if (row.hostRunsMeeting) {
            Registry().StartMeeting();
        } else {
            Registry().EndMeeting();
        }
        CallMemberLink link(calls_, "Guest");
        if (row.declaresMeeting) {
            ASSERT_TRUE(link.Send(Control(InputControlCode::MeetingDeclare)));
        }
        ASSERT_TRUE(link.Join());
        const auto id = link.ReadRosterOf(2);
        ASSERT_TRUE(id.has_value());
        ASSERT_TRUE(link.Send(Control(InputControlCode::PresenterSlot, 1)));
        Sync(link);
        EXPECT_EQ(Registry().CameraAllowed(*id), row.privileged);
        EXPECT_EQ(Registry().PresenterId(), row.privileged ? *id : kNoParticipant);
        link.Close();
        EXPECT_EQ(Registry().PresenterId(), kNoParticipant) << "leaving frees the slot";
        EXPECT_FALSE(Registry().CallActive());
    }
}

// A guest that dials a host hosting no meeting, or a full one, is told why in words, and
// the host ends its connection: it is in no call and watches nothing from outside it.
TEST_F(CallMembershipTest, AGuestTheMeetingCannotTakeIsToldWhyAndItsConnectionEnds) {
    const struct {
        const char* name;
        bool meetingOn;
        bool full;
        uint32_t reason;
    } rows[] = {
        {"no meeting", false, false, kSessionEndingNoMeeting},
        {"a full meeting", true, true, kSessionEndingMeetingFull},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> others;
        if (row.meetingOn) {
            Registry().StartMeeting();
        }
        while (row.full && Registry().ParticipantCount() < kMaxCallParticipants) {
            others.push_back(Registry().Join("other", nullptr, true));
        }
        const size_t members = Registry().ParticipantCount();
        CallMemberLink link(calls_, "Guest");
        ASSERT_TRUE(link.Send(Control(InputControlCode::MeetingDeclare)));
        ASSERT_TRUE(link.Join());
        const auto told = link.ReadUntil([](const SessionMessage& m) {
            const auto* notice = std::get_if<NoticeMessage>(&m.header);
            return notice && notice->code == static_cast<uint32_t>(NoticeCode::SessionEnding);
        });
        ASSERT_TRUE(told);
        EXPECT_EQ(std::get<NoticeMessage>(told->header).value, row.reason);
        EXPECT_FALSE(link.ReadUntil([](const SessionMessage&) { return true; }))
            << "the host ended the connection after the notice";
        EXPECT_EQ(link.State().end.load(), HostSessionEnd::kEndedHere);
        EXPECT_EQ(Registry().ParticipantCount(), members) << "the guest joined no call";
        for (const uint16_t id : others) {
            Registry().Leave(id);
        }
        Registry().EndMeeting();
    }
}

// A member that asks gets each of its lines back once the host has it, under its own id
// and after the host's answer; a member that does not ask gets none of its own back.
TEST_F(CallMembershipTest, AMemberThatAsksGetsItsLinesBackOnceTheHostHasThem) {
    Registry().StartMeeting();
    CallMemberLink asker(calls_, "Asker");
    CallMemberLink other(calls_, "Other");
    ASSERT_TRUE(other.Send(Control(InputControlCode::MeetingDeclare)));
    ASSERT_TRUE(other.ReadRosterOf(2));
    ASSERT_TRUE(asker.Send(Control(InputControlCode::MeetingDeclare)));
    ASSERT_TRUE(asker.Send(Control(InputControlCode::ChatEchoes)));
    // The roster comes through the member's outbox, the answer straight: in either order.
    std::optional<uint16_t> id;
    bool answered = false;
    asker.ReadUntil([&](const SessionMessage& m) {
        const auto* roster = std::get_if<CallRosterHeader>(&m.header);
        const auto* notice = std::get_if<NoticeMessage>(&m.header);
        if (roster && roster->count == 3) {
            id = roster->yourId;
        }
        answered =
            answered || (notice && notice->code == static_cast<uint32_t>(NoticeCode::ChatEchoes));
        return id && answered;
    });
    ASSERT_TRUE(id);
    ASSERT_TRUE(answered) << "the host did not say it sends lines back";

    ChatHeader header;
    header.sendTimeMs = 1234;
    ASSERT_TRUE(asker.Send(*EncodeChatMessage(header, "mine")));
    const auto back = asker.ReadUntil([](const SessionMessage& m) { return ChatOf(m); });
    ASSERT_TRUE(back);
    EXPECT_EQ(ChatOf(*back)->senderId, *id);
    EXPECT_EQ(ChatOf(*back)->sendTimeMs, 1234u);
    EXPECT_EQ(TextOf(*back), "mine");
    EXPECT_TRUE(WaitForHostChat("mine")) << "the line came back before the host had it";

    ASSERT_TRUE(other.SendChat("theirs"));
    ASSERT_TRUE(WaitForHostChat("theirs"));
    ASSERT_TRUE(asker.SendChat("after"));
    const auto next = other.ReadUntil(
        [](const SessionMessage& m) { return ChatOf(m) != nullptr && TextOf(m) != "mine"; });
    ASSERT_TRUE(next);
    EXPECT_EQ(TextOf(*next), "after") << "a member that did not ask got its own line back";
}

TEST_F(CallMembershipTest, WatchOnlyGuestsCannotChangeTheStreamProfileOrPrivacyMode) {
    Registry().StartMeeting();
    CallMemberLink link(calls_, "Guest");
    ASSERT_TRUE(link.Send(Control(InputControlCode::MeetingDeclare)));
    ASSERT_TRUE(link.Join());
    ASSERT_TRUE(link.Send(Control(InputControlCode::StreamProfile, 0, 0, 3)));
    const auto packet = EncodeInputPacket(Control(InputControlCode::PrivacyMode));
    std::vector<uint8_t> privacy(packet.begin(), packet.end());
    privacy.push_back(1);
    ASSERT_TRUE(link.Send(privacy));
    Sync(link);
    EXPECT_EQ(link.StreamState().profile.load(), 0);
    EXPECT_EQ(log_.CountAfterFlush("Privacy Mode requested"), 0);
    EXPECT_TRUE(log_.WaitFor("Guest: dropped a stream profile request"));
}

TEST_F(CallMembershipTest, CamerasReachTheCallOnlyOnceTheLocalUserAllowedThem) {
    std::atomic<uint16_t> asked{0};
    calls_.hostCall.cameraQuestion.SetHandler([&](uint16_t id) { asked = id; });
    CallMemberLink watcher(calls_, "Watcher");
    ASSERT_TRUE(watcher.Join(0));
    ASSERT_TRUE(watcher.ReadRosterOf(2));
    // A viewer in an ordinary call: its camera waits for the local user's approval.
    CallMemberLink sender(calls_, "Sender");
    ASSERT_TRUE(sender.Join());
    const auto senderId = sender.ReadRosterOf(3);
    ASSERT_TRUE(senderId);
    ASSERT_TRUE(sender.Send(Control(InputControlCode::CameraPermission, 1)));
    ASSERT_TRUE(sender.SendCamera(1));
    ASSERT_TRUE(sender.SendChat("after the refused picture"));

    const auto firstSeen = watcher.ReadUntil(
        [](const SessionMessage& m) { return CameraOf(m) != nullptr || ChatOf(m) != nullptr; });
    ASSERT_TRUE(firstSeen);
    ASSERT_NE(ChatOf(*firstSeen), nullptr) << "the unapproved picture was relayed";
    EXPECT_EQ(ChatOf(*firstSeen)->senderId, *senderId);
    EXPECT_EQ(asked.load(), *senderId) << "the local user was asked";
    EXPECT_TRUE(log_.WaitFor("Sender: dropped camera frame from participant " +
                             std::to_string(*senderId) + " - not approved by the local user"));

    Registry().SetCameraAllowed(*senderId, true);
    ASSERT_TRUE(watcher.ReadRosterOf(3));
    ASSERT_TRUE(sender.SendCamera(2));
    const auto relayed = watcher.ReadUntil([](const SessionMessage& m) { return CameraOf(m); });
    ASSERT_TRUE(relayed);
    EXPECT_EQ(CameraOf(*relayed)->senderId, *senderId);
    EXPECT_EQ(CameraOf(*relayed)->sequence, 2u);
}

TEST_F(CallMembershipTest, ChatCarriesTheSendersIdAcrossLeavingAndRejoining) {
    CallMemberLink alice(calls_, "A");
    CallMemberLink bob(calls_, "B");
    ASSERT_TRUE(alice.SendIdentity("Alice"));
    ASSERT_TRUE(alice.Join());
    const auto firstId = alice.ReadRosterOf(2);
    ASSERT_TRUE(bob.Join());
    ASSERT_TRUE(bob.ReadRosterOf(3));

    ASSERT_TRUE(alice.SendChat("hello"));
    auto line = bob.ReadUntil([](const SessionMessage& m) { return ChatOf(m); });
    ASSERT_TRUE(line);
    EXPECT_EQ(ChatOf(*line)->senderId, *firstId);
    EXPECT_EQ(TextOf(*line), "hello");
    ASSERT_TRUE(WaitForHostChat("hello"));
    EXPECT_EQ(HostCall().ChatLog().back().senderName, L"Alice");

    ASSERT_TRUE(alice.LeaveCall());
    ASSERT_TRUE(bob.ReadRosterOf(2)) << "the others hear of the departure";
    ASSERT_TRUE(alice.SendChat("outside the call"));
    ASSERT_TRUE(alice.Join());
    ASSERT_TRUE(bob.ReadRosterOf(3));
    const auto rejoined = alice.ReadUntil([&](const SessionMessage& m) {
        const auto* roster = std::get_if<CallRosterHeader>(&m.header);
        return roster && roster->yourId != *firstId;
    });
    ASSERT_TRUE(rejoined);
    const auto secondId = std::get<CallRosterHeader>(rejoined->header).yourId;
    EXPECT_NE(secondId, *firstId) << "ids are not reused";
    ASSERT_TRUE(alice.SendChat("back again"));
    line = bob.ReadUntil([](const SessionMessage& m) { return ChatOf(m); });
    ASSERT_TRUE(line);
    EXPECT_EQ(TextOf(*line), "back again") << "a line sent outside the call goes nowhere";
    EXPECT_EQ(ChatOf(*line)->senderId, secondId);
    // The host shows a member's line after relaying it: the next line must come after it.
    ASSERT_TRUE(WaitForHostChat("back again"));

    // A line whose sender left meanwhile is shown under its id.
    ChatHeader departed;
    departed.senderId = *firstId;
    hostcall::HostCallChatReceived(calls_.hostCall, departed, "late", 4);
    EXPECT_EQ(HostCall().ChatLog().back().senderName, L"Participant " + std::to_wstring(*firstId));
}

// One member reads nothing while staying connected: the host's writes to it block, yet
// the sender's reader keeps reading and the third member gets every chat line and the
// newest picture (a keyframe, as every tenth is: an inter picture that follows a lost
// one is not sent).
TEST_F(CallMembershipTest, AMemberThatStopsReadingStallsNobody) {
    CallMemberLink stalled(calls_, "Stalled");
    const int small = 4096;
    setsockopt(stalled.ViewerSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(stalled.Join(0));
    ASSERT_TRUE(stalled.ReadRosterOf(2));
    CallMemberLink sender(calls_, "Sender");
    CallMemberLink receiver(calls_, "Receiver");
    ASSERT_TRUE(sender.Join());
    const auto senderId = sender.ReadRosterOf(3);
    ASSERT_TRUE(senderId);
    ASSERT_TRUE(receiver.Join(0));
    ASSERT_TRUE(receiver.ReadRosterOf(4));
    Registry().SetCameraAllowed(*senderId, true);

    constexpr uint32_t kFrames = 200;
    constexpr int kLines = 40;
    std::thread sending([&] {
        for (uint32_t i = 1; i <= kFrames; ++i) {
            ASSERT_TRUE(sender.SendCamera(i, 20'000, i % 10 == 0));
            if (i % 5 == 0) {
                ASSERT_TRUE(sender.SendChat("line " + std::to_string(i / 5)));
            }
        }
    });
    std::vector<std::string> lines;
    uint32_t lastFrame = 0;
    const auto done = receiver.ReadUntil([&](const SessionMessage& m) {
        if (const auto* camera = CameraOf(m)) {
            EXPECT_GT(camera->sequence, lastFrame) << "pictures arrive in order";
            lastFrame = camera->sequence;
        } else if (ChatOf(m)) {
            lines.push_back(TextOf(m));
        }
        return lastFrame == kFrames && lines.size() == kLines;
    });
    sending.join();
    ASSERT_TRUE(done);
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(lines[i], "line " + std::to_string(i + 1));
    }
    // The stalled member is still in the call; its own reader answers too.
    EXPECT_EQ(Registry().ParticipantCount(), 4u);
    Sync(stalled);
}

// A member who joins while another's camera runs gets that camera from a keyframe: the
// host asks the camera's sender for one, which the sender's next picture answers. The
// sender here, like a real camera, sends a keyframe only when asked, so a newcomer left
// to wait for the next periodic one sees nothing. How soon it comes is
// bench/call_relay_bench.cpp's figure.
TEST_F(CallMembershipTest, ALateMemberGetsARunningCameraFromAKeyframe) {
    using namespace std::chrono_literals;
    CallMemberLink sender(calls_, "Sender");
    ASSERT_TRUE(sender.Join());
    const auto senderId = sender.ReadRosterOf(2);
    ASSERT_TRUE(senderId);
    Registry().SetCameraAllowed(*senderId, true);
    std::atomic<bool> keyframeAsked{false};
    std::atomic<bool> running{true};
    std::thread camera([&] {
        for (uint32_t i = 1; running; ++i) {
            ASSERT_TRUE(sender.SendCamera(i, 64, keyframeAsked.exchange(false)));
            std::this_thread::sleep_for(30ms);  // the camera's pace, not a wait
        }
    });
    // Reads until the sender hangs up.
    std::thread asks([&] { sender.ReadCameraKeyframeRequests(keyframeAsked); });
    Sync(sender);

    CallMemberLink late(calls_, "Late");
    const auto joinedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(late.Join(0));
    const auto first = late.ReadUntil([&](const SessionMessage& m) {
        const auto* picture = CameraOf(m);
        return picture && picture->senderId == *senderId && !m.payload.empty() &&
               (m.payload[0] & 1) == 0;
    });
    const auto waited = std::chrono::steady_clock::now() - joinedAt;
    running = false;
    camera.join();
    sender.Close();
    asks.join();
    ASSERT_TRUE(first) << "the late member never got the running camera's keyframe";
    RecordProperty("keyframe_after_join_ms", std::to_string(waited / 1ms));
}

// A member that skipped another's camera pictures while it was behind asks for a key
// picture of that camera: the host passes the request on to the camera's sender.
TEST_F(CallMembershipTest, AMemberThatSkippedACameraGetsItsSenderAskedForAKeyPicture) {
    CallMemberLink sender(calls_, "Sender");
    ASSERT_TRUE(sender.Join(0));
    const auto senderId = sender.ReadRosterOf(2);
    ASSERT_TRUE(senderId);
    CallMemberLink watcher(calls_, "Watcher");
    ASSERT_TRUE(watcher.Join(0));
    ASSERT_TRUE(watcher.ReadRosterOf(3));
    ASSERT_TRUE(watcher.Send(Control(InputControlCode::CameraKeyframe, *senderId)));
    const auto asked = sender.ReadUntil([](const SessionMessage& m) {
        const auto* notice = std::get_if<NoticeMessage>(&m.header);
        return notice && notice->code == static_cast<uint32_t>(NoticeCode::CameraKeyframe);
    });
    EXPECT_TRUE(asked) << "the sender was never asked for a key picture";
}

// Each keyframe a camera sends goes to every member, so a member that asks for one over
// and over must not make a camera send nothing but keyframes: of its requests, the camera
// is asked once, and the rest wait the interval out. Meanwhile the member gets none of
// the camera's inter pictures, which it cannot decode, and once the interval has passed
// the camera is asked again, so the key picture the member waits for still comes.
TEST_F(CallMembershipTest, AMemberAskingForAKeyPictureOverAndOverHasTheCameraAskedOncePerInterval) {
    using namespace std::chrono_literals;
    // The asker is in first: a member joining would have the camera asked too.
    CallMemberLink asker(calls_, "Asker");
    ASSERT_TRUE(asker.Join(0));
    ASSERT_TRUE(asker.ReadRosterOf(2));
    CallMemberLink sender(calls_, "Sender");
    ASSERT_TRUE(sender.Join());
    const auto senderId = sender.ReadRosterOf(3);
    ASSERT_TRUE(senderId);
    Registry().SetCameraAllowed(*senderId, true);
    ASSERT_TRUE(asker.ReadRosterOf(3));

    constexpr int kRequests = 50;
    const auto firstAsked = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(asker.Send(Control(InputControlCode::CameraKeyframe, *senderId)));
    }
    // The asker's reader relays its line after it handled every request before it.
    ASSERT_TRUE(asker.SendChat("asked"));
    int notices = 0;
    const auto relayed = sender.ReadUntil([&](const SessionMessage& m) {
        const auto* notice = std::get_if<NoticeMessage>(&m.header);
        if (notice && notice->code == static_cast<uint32_t>(NoticeCode::CameraKeyframe)) {
            ++notices;
        }
        return ChatOf(m) && TextOf(m) == "asked";
    });
    ASSERT_TRUE(relayed);
    // Once per interval: a machine too busy to read the requests within one interval may
    // rightly ask again, so the bound counts the intervals the requests took.
    const auto intervals = (std::chrono::steady_clock::now() - firstAsked) /
                           CallMemberOutbox::kKeyframeRequestInterval;
    EXPECT_GE(notices, 1) << "the camera was never asked";
    EXPECT_LE(notices, 1 + intervals) << "the camera was asked for a keyframe at every request";

    // The camera sends inter pictures until it is asked again, then its keyframe.
    std::atomic<bool> askedAgain{false};
    std::thread asks([&] { sender.ReadCameraKeyframeRequests(askedAgain); });
    uint32_t sequence = 0;
    const bool answered =
        test::WaitUntil([&] { return askedAgain || !sender.SendCamera(++sequence, 64, false); },
                        kMembershipWait, 30ms);
    const uint32_t keyframe = sequence + 1;
    const bool sentKeyframe = answered && askedAgain && sender.SendCamera(keyframe, 64, true);
    const auto first = asker.ReadUntil([&](const SessionMessage& m) {
        const auto* picture = CameraOf(m);
        return picture && picture->senderId == *senderId;
    });
    sender.Close();
    asks.join();
    ASSERT_TRUE(sentKeyframe) << "the waiting request never reached the camera";
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<CameraHeader>(first->header).sequence, keyframe)
        << "an inter picture the member could not decode reached it first";
}

}  // namespace
}  // namespace velmor
