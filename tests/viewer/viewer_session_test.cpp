/*
 * Checks the viewer's session bookkeeping and its sending side. It covers how a session's label is
 * built from the host's identity, how the registry hands out ids, keeps order and holds the active
 * session, and how connect phases reach the observer through the main queue. It then uses an
 * accepted session whose host end the test reads: it checks which sends are refused, what Close
 * leaves behind, and that input still gets out while a large upload is stuck on a full socket.
 */
#include "viewer/viewer_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "protocol/camera_message.h"
#include "protocol/notice_messages.h"
#include "tests/support/recording_activity.h"
#include "tests/support/stalled_link.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_service.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {
namespace {

// A name alone is the label and an organisation is joined with " - ", but an organisation with no
// name falls back to the target; a multi-byte UTF-8 name passes through unchanged.
TEST(ViewerSessionLabelTest, UsesTheHostsIdentityOrFallsBackToTheTarget) {
    struct Case {
        std::string name;
        std::string organisation;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"Ada", "", "Ada"},    {"Ada", "Lab", "Ada - Lab"},      {"", "Lab", "123456789"},
        {"", "", "123456789"}, {"Zo\xC3\xAB", "", "Zo\xC3\xAB"},
    };
    for (const auto& c : cases) {
        ViewerSession session;
        session.target = "123456789";
        session.SetPeerIdentity(c.name, c.organisation);
        EXPECT_EQ(ViewerSessionLabel(session), c.label);
    }
}

// Ids come from the registry, not from Add, so sessions built before any Add still get consecutive
// ids.
TEST(ViewerSessionRegistryTest, KeepsOrderOnRemovalAndNeverReusesIds) {
    ViewerSessionRegistry registry;
    auto make = [&registry] {
        auto session = std::make_shared<ViewerSession>();
        session->id = registry.NextSessionId();
        return session;
    };
    auto first = make();
    auto second = make();
    auto third = make();
    EXPECT_EQ(second->id, first->id + 1);
    for (const auto& s : {first, second, third})
        registry.Add(s);
    // Removing from the middle keeps the others in the order they were added.
    registry.Remove(second->id);
    auto snapshot = registry.Snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0], first);
    EXPECT_EQ(snapshot[1], third);
    EXPECT_EQ(registry.Find(third->id), third);
    EXPECT_EQ(registry.Find(second->id), nullptr);
    registry.Remove(first->id);
    registry.Remove(third->id);
    EXPECT_TRUE(registry.Snapshot().empty());
    // Emptying the registry does not reset the counter: the next id follows the last one handed
    // out.
    EXPECT_EQ(make()->id, third->id + 1);
}

TEST(ViewerSessionRegistryTest, ActiveSessionIsHeldWeakly) {
    ViewerSessionRegistry registry;
    auto session = std::make_shared<ViewerSession>();
    registry.SetActive(session);
    EXPECT_EQ(registry.Active(), session);
    // Dropping the only strong reference empties Active, so the registry does not keep a session
    // alive.
    session.reset();
    EXPECT_EQ(registry.Active(), nullptr);
}

TEST(ViewerSessionRegistryTest, PendingTargetWidensEachByte) {
    ViewerSessionRegistry registry;
    // Plain ASCII bytes widen one to one, so the wide text matches the literal exactly.
    registry.SetPendingConnectTarget("192.168.1.20");
    EXPECT_EQ(registry.PendingConnectTargetW(), L"192.168.1.20");
}

TEST(ConnectPhaseTest, ReachesTheObserverOnTheMainQueueWithInvalidTextEmptied) {
    test::RecordingViewerObserver seen;
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    auto viewer = std::make_unique<ViewerService>(seen, calls, clipboard, activity.journal);
    // A lead byte followed by a byte that cannot continue it is invalid UTF-8, so the whole text
    // is emptied, not just the bad bytes.
    viewer->PostConnectPhase(0, kPhaseFailed, "bad \xC3\x28 text");
    viewer->PostConnectPhase(0, kPhaseFailed, "Wrong password for that PC.");
    viewer->PostConnectPhase(0, kPhaseWaitingForAcceptance, "\xE2\x82\xAC ok");
    // A three-byte sequence cut after two bytes is invalid as well and is emptied.
    viewer->PostConnectPhase(0, kPhaseFailed, "cut \xE2\x82");
    EXPECT_TRUE(seen.phases.empty()) << "posted, never run inline";
    // Only pumping the main queue delivers the reports, in the order they were posted.
    platform::PumpMainQueue();
    const std::vector<test::RecordingViewerObserver::Phase> expected = {
        {6, ""}, {6, "Wrong password for that PC."}, {4, "\xE2\x82\xAC ok"}, {6, ""}};
    EXPECT_EQ(seen.phases, expected);
    // A report still queued when its service goes never reaches the observer.
    viewer->PostConnectPhase(0, kPhaseConnected, "");
    viewer->PostStatusLine("late", false, false);
    // Destroying the service while two reports are still queued must drop them; the second pump
    // shows nothing new arrived.
    viewer.reset();
    platform::PumpMainQueue();
    EXPECT_EQ(seen.phases, expected);
    EXPECT_TRUE(seen.statusLines.empty());
}

using ViewerSessionSendTest = test::AcceptedSessionTest;

TEST_F(ViewerSessionSendTest, RefusesEmptyAndUnacceptedSends) {
    const auto keep = EncodeKeepAlive();
    // A zero length is refused before the authorisation check, since the session is still
    // authorised here.
    EXPECT_FALSE(session_->SendBytes(keep.data(), 0));
    session_->authorised = false;
    EXPECT_FALSE(session_->SendBytes(keep.data(), keep.size()));
    session_->authorised = true;
    ASSERT_TRUE(session_->SendBytes(keep.data(), keep.size()));
    // The keep-alive is the first message the host reads, so neither refused call wrote any bytes.
    EXPECT_EQ(ReadAtHost().magic, kMagicKeepAlive) << "the refused sends wrote nothing";
}

TEST_F(ViewerSessionSendTest, CloseWakesTheReaderAndLeavesTheDescriptorToTheLoop) {
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        uint8_t magic[4];
        // The reader is blocked on the socket; Close must make it return false so the thread can
        // be joined.
        EXPECT_FALSE(session_->Reader()(magic));
        readerDone = true;
    });
    session_->Close();
    reader.join();
    EXPECT_TRUE(readerDone);
    EXPECT_FALSE(session_->running);
    EXPECT_FALSE(session_->SocketOpen());
    const int fd = session_->socket;
    ASSERT_GE(fd, 0);
    // After Close the descriptor is still valid: only CloseSocket releases it and resets it to -1.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "still ours until the loop closes it";
    const auto keep = EncodeKeepAlive();
    EXPECT_FALSE(session_->SendBytes(keep.data(), keep.size()));
    session_->CloseSocket();
    EXPECT_EQ(session_->socket, -1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// The host stops reading while the camera uplink is sending its largest pictures: the
// uplink's thread waits on the link, but the interface thread's input queues at once,
// and reaches the host behind them once it reads again.
TEST_F(ViewerSessionSendTest, InputReturnsAtOnceWhileTheLinkIsStalled) {
    std::thread uplink([&] {
        CameraHeader header;
        header.width = 16;
        header.height = 16;
        const std::vector<uint8_t> picture(MaxCameraPayload(kMagicCamera), 7);
        while (true) {
            const auto message = EncodeCameraMessage(header, picture);
            // The loop ends only when a send fails, which happens once Close runs at the end of
            // the test.
            if (!message || !session_->SendBytesAndWait(message->data(), message->size()))
                return;
        }
    });
    // Stalled: the socket buffers are full, so the picture being written waits for the host.
    ASSERT_TRUE(test::WaitUntil([&] { return test::SendBlockedOnPeer(session_->socket); }));

    InputPacket key;
    key.msg = 0x100;
    key.value = 0x41;
    const auto start = std::chrono::steady_clock::now();
    // SendPacket must queue the key and return rather than wait behind the stalled picture.
    EXPECT_TRUE(session_->SendPacket(key));
    // At once in practice; the bound only says it did not wait for the link, where a
    // blocked send would have lasted until the message's deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, SessionSender::kSendDeadline);

    bool keyArrived = false;
    while (!keyArrived) {
        const SessionMessage message = ReadAtHost();
        // A zero magic ends the loop, so a failed read cannot keep it waiting for a key that never
        // comes.
        if (message.magic == 0)
            break;
        const auto* packet = std::get_if<InputPacket>(&message.header);
        keyArrived = packet && packet->msg == 0x100 && packet->value == 0x41;
    }
    EXPECT_TRUE(keyArrived);
    // Closing makes the uplink's pending wait fail, which lets its thread leave the loop and be
    // joined.
    session_->Close();
    uplink.join();
}

}  // namespace
}  // namespace velmor
