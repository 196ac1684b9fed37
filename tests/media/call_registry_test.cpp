/*
 * Exercises the host-side call registry: member ids and their wrap-around, the roster each member
 * receives, the presenter slot, camera permission, the meeting lifecycle, relay fan-out, roster
 * order under concurrent joins and keyframe requests. The fixture builds the registry over a call
 * state and a decoder, and passes a keyframe callback that only counts calls. An Inbox stands in
 * for a member's connection and records every message it is sent. ParseRoster turns a recorded
 * message back into a roster header and entries so that assertions can inspect what each member
 * was told.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/call_registry.h"
#include "protocol/call_roster_message.h"
#include "protocol/notice_messages.h"
#include "tests/media/vp8_stream.h"

namespace velmor::hostcall {
namespace {

// What one member's connection received.
struct Inbox {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;

    // The callback captures this, so the Inbox must outlive every send the registry makes to it.
    // Each send copies the bytes under the mutex, because sends may arrive from other threads, and
    // always reports success.
    MemberSend Sender() {
        return [this](const uint8_t* bytes, size_t length) {
            std::lock_guard lock(mutex);
            messages.emplace_back(bytes, bytes + length);
            return true;
        };
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::vector<uint8_t> Last() {
        std::lock_guard lock(mutex);
        // Returns an empty vector when nothing has arrived yet. ParseRoster then fails its header
        // check and records a test failure instead of crashing.
        return messages.empty() ? std::vector<uint8_t>() : messages.back();
    }
};

struct Roster {
    CallRosterHeader header;
    std::vector<CallRosterEntry> entries;
};

// A header that does not parse fails the test and yields a default roster. If the entries after
// the header do not parse, the header is still kept and the entry list is left empty.
Roster ParseRoster(const std::vector<uint8_t>& bytes) {
    Roster roster;
    auto header = ParseCallRosterHeader(bytes);
    EXPECT_TRUE(header);
    if (!header) {
        return roster;
    }
    roster.header = *header;
    // The entries start right after the fixed-size header.
    auto entries = ParseCallRosterEntries(std::span(bytes).subspan(kCallRosterHeaderSize));
    EXPECT_TRUE(entries);
    if (entries) {
        roster.entries = *entries;
    }
    return roster;
}

class CallRegistryTest : public ::testing::Test {
  protected:
    // Meeting guests join the meeting the host runs.
    CallRegistryTest() { registry.StartMeeting(); }

    // Defaults to a meeting guest named "member". Several members may share one Inbox, and the id
    // tests rely on that.
    uint16_t Join(Inbox& inbox, bool meeting = true, std::string name = "member") {
        return registry.Join(std::move(name), inbox.Sender(), meeting);
    }

    call::CallState state;
    call::CallMediaDecoder decoder;
    int keyframeRequests = 0;
    // Declared after state, decoder and keyframeRequests, so all three are already constructed
    // when the registry is built from them.
    CallRegistry registry{state, decoder, [this] { ++keyframeRequests; }};
};

TEST_F(CallRegistryTest, IdsCountUpAreNotReusedAndTheSixteenthMemberIsRefused) {
    Inbox inbox;
    // The first joiner gets id 1, because 0 is the host.
    EXPECT_EQ(Join(inbox), 1);
    EXPECT_EQ(Join(inbox), 2);
    registry.Leave(1);
    // Id 1 was freed by the leave but is not handed out again, so the next joiner gets 3.
    EXPECT_EQ(Join(inbox), 3);
    // ParticipantCount includes the host, as the meeting test's count of 3 shows. The loop
    // therefore stops once the registry is full.
    while (registry.ParticipantCount() < kMaxCallParticipants) {
        ASSERT_NE(Join(inbox), 0);
    }
    const size_t sent = inbox.Count();
    EXPECT_EQ(Join(inbox), 0);
    EXPECT_EQ(registry.ParticipantCount(), kMaxCallParticipants);
    // The refused join must not send anything, such as a roster, to the members already in the
    // call.
    EXPECT_EQ(inbox.Count(), sent) << "a refused join changes nothing";
    // One host keyframe request per accepted join: ids 1, 2 and 3, plus every member the loop
    // added.
    EXPECT_EQ(keyframeRequests, 16);
}

TEST_F(CallRegistryTest, IdsSkipZeroNobodyAndIdsStillInUseAfterTheCounterWraps) {
    // Members without a connection keep the churn below cheap: no roster is built.
    const uint16_t keeper = registry.Join("keeper", nullptr, true);  // holds id 1 throughout
    // Runs 0xFFFC join-and-leave pairs, which consume ids 2 through 0xFFFD, so the counter's next
    // value is 0xFFFE.
    for (uint32_t i = 2; i < 0xFFFE; ++i) {
        registry.Leave(registry.Join("passing", nullptr, true));
    }
    // After 0xFFFE the counter skips 0xFFFF, 0 and the still-held 1, so the following joins get 2
    // and then 3.
    for (const uint16_t id : {0xFFFE, 2, 3}) {
        EXPECT_EQ(registry.Join("after the wrap", nullptr, true), id)
            << "0xFFFF is nobody, 0 the host and 1 is taken";
    }
    EXPECT_EQ(keeper, 1);
}

TEST_F(CallRegistryTest, EachMemberGetsItsOwnRosterWithTheHostFirst) {
    Inbox first, second;
    // Ann gets id 1 as a meeting guest and Bob gets id 2 as an ordinary member.
    Join(first, true, "Ann");
    Join(second, false, "Bob");
    // Bob's device change sends a fresh roster, so second.Last() is the roster addressed to Bob.
    registry.SetDeviceState(2, true, true);
    const Roster roster = ParseRoster(second.Last());
    // The count includes the host. yourId is the only field that differs from one member's copy to
    // another's, and the last line checks that Ann's copy carries 1.
    EXPECT_EQ(roster.header.count, 3);
    EXPECT_EQ(roster.header.yourId, 2);
    EXPECT_EQ(roster.header.presenterId, kNoParticipant);
    ASSERT_EQ(roster.entries.size(), 3u);
    EXPECT_EQ(roster.entries[0].participantId, 0);
    EXPECT_TRUE(roster.entries[0].cameraAllowed) << "the host's camera is always allowed";
    EXPECT_EQ(roster.entries[0].Name(), "Host");
    EXPECT_EQ(roster.entries[1].Name(), "Ann");
    EXPECT_TRUE(roster.entries[1].cameraAllowed) << "a meeting member starts allowed";
    EXPECT_EQ(roster.entries[2].participantId, 2);
    EXPECT_TRUE(roster.entries[2].micOn && roster.entries[2].cameraOn);
    // Bob is an ordinary member, who starts without camera permission, unlike Ann.
    EXPECT_FALSE(roster.entries[2].cameraAllowed);
    EXPECT_EQ(ParseRoster(first.Last()).header.yourId, 1);
}

// The cases run in order against one registry, so each expectation depends on the state the
// earlier cases left. For example, "host flags through id 0" sends because the mic goes from off
// to on after "host camera on". An empty name is ignored rather than applied. Marking a member
// share-capable changes no roster field. Unknown ids and a leave of the host's id 0 change
// nothing.
TEST_F(CallRegistryTest, OnlyRealChangesSendARoster) {
    Inbox inbox;
    const uint16_t id = Join(inbox, true, "Ann");
    const struct {
        const char* name;
        std::function<void()> change;
        bool sends;
    } cases[] = {
        {"same member name", [&] { registry.SetMemberName(id, "Ann"); }, false},
        {"empty member name", [&] { registry.SetMemberName(id, ""); }, false},
        {"new member name", [&] { registry.SetMemberName(id, "Anna"); }, true},
        {"same device flags", [&] { registry.SetDeviceState(id, false, false); }, false},
        {"mic on", [&] { registry.SetDeviceState(id, true, false); }, true},
        {"host flags unchanged", [&] { registry.SetHostDeviceState(false, false); }, false},
        {"host camera on", [&] { registry.SetHostDeviceState(false, true); }, true},
        {"host flags through id 0", [&] { registry.SetDeviceState(0, true, true); }, true},
        {"same host name", [&] { registry.SetHostName("Host"); }, false},
        {"new host name", [&] { registry.SetHostName("Desk"); }, true},
        {"share capable", [&] { registry.SetShareCapable(id, true); }, false},
        {"unknown member", [&] { registry.SetDeviceState(99, true, true); }, false},
        {"leave of the host id", [&] { registry.Leave(0); }, false},
    };
    for (const auto& c : cases) {
        const size_t before = inbox.Count();
        c.change();
        EXPECT_EQ(inbox.Count() > before, c.sends) << c.name;
    }
}

// Three guests join with ids 1 to 3, all on the shared inbox. After every step the presenter must
// agree in three places: the registry, the call state it mirrors into, and the newest roster any
// member received. The host takes the slot from a member. Only the holder's leave or the host's
// release frees it. SetHostPresenting(false) leaves a member's claim untouched.
TEST_F(CallRegistryTest, PresenterSlotClaimsReleasesAndHostPreemption) {
    Inbox inbox;
    Join(inbox);
    Join(inbox);
    Join(inbox);
    const struct {
        const char* name;
        std::function<bool()> step;
        bool result;
        uint16_t presenter;
    } steps[] = {
        {"member 1 claims a free slot", [&] { return registry.ClaimPresenter(1); }, true, 1},
        {"member 1 claims again", [&] { return registry.ClaimPresenter(1); }, true, 1},
        {"member 2 cannot take it", [&] { return registry.ClaimPresenter(2); }, false, 1},
        {"a non-member cannot either", [&] { return registry.ClaimPresenter(50); }, false, 1},
        {"member 2 cannot release it",
         [&] {
             // A release from a member that does not hold the slot is ignored.
             registry.ReleasePresenter(2);
             return true;
         },
         true, 1},
        {"the host takes it", [&] { return registry.ClaimPresenter(0); }, true, 0},
        {"member 1 leaving keeps it with the host",
         [&] {
             registry.Leave(1);
             return true;
         },
         true, 0},
        {"the host stops presenting",
         [&] {
             registry.SetHostPresenting(false);
             return true;
         },
         true, kNoParticipant},
        {"member 3 claims", [&] { return registry.ClaimPresenter(3); }, true, 3},
        {"the host not presenting leaves it",
         [&] {
             // The host does not hold the slot here, so releasing it leaves member 3 presenting.
             registry.SetHostPresenting(false);
             return true;
         },
         true, 3},
        {"member 3 leaving frees it",
         [&] {
             registry.Leave(3);
             return true;
         },
         true, kNoParticipant},
        {"the host presents",
         [&] {
             registry.SetHostPresenting(true);
             return true;
         },
         true, 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.step(), s.result) << s.name;
        EXPECT_EQ(registry.PresenterId(), s.presenter) << s.name;
        EXPECT_EQ(state.Presenter(), s.presenter) << s.name << ": mirrored";
        // Every step, even one that changes nothing, must leave a roster in the inbox whose
        // presenterId matches.
        EXPECT_EQ(ParseRoster(inbox.Last()).header.presenterId, s.presenter) << s.name << ": sent";
    }
}

// RequestCameraPermission returns true only when it opens a new question: the member is not yet
// allowed and no request is pending. Declining closes the question, and so does withdrawing with
// false, which itself returns false. After either, the next request asks again.
TEST_F(CallRegistryTest, CameraPermissionIsAskedOncePerOpenQuestion) {
    Inbox inbox;
    // Ordinary gets id 1 and meeting gets id 2.
    const uint16_t ordinary = Join(inbox, false);
    const uint16_t meeting = Join(inbox, true);
    EXPECT_TRUE(registry.RequestCameraPermission(ordinary, true));
    EXPECT_FALSE(registry.RequestCameraPermission(ordinary, true)) << "already pending";
    registry.SetCameraAllowed(ordinary, false);
    EXPECT_TRUE(registry.RequestCameraPermission(ordinary, true)) << "declined: asked again";
    EXPECT_FALSE(registry.RequestCameraPermission(ordinary, false)) << "no longer wanted";
    EXPECT_TRUE(registry.RequestCameraPermission(ordinary, true))
        << "the withdrawal cleared the question";
    registry.SetCameraAllowed(ordinary, true);
    EXPECT_TRUE(registry.CameraAllowed(ordinary));
    EXPECT_FALSE(registry.RequestCameraPermission(ordinary, true)) << "allowed: nothing to ask";
    // Entry 1 is id 1, the ordinary member, listed after the host. The grant is pushed out in a
    // roster.
    EXPECT_TRUE(ParseRoster(inbox.Last()).entries[1].cameraAllowed);

    // Meeting guests are allowed from the start, so they have nothing to ask.
    EXPECT_FALSE(registry.RequestCameraPermission(meeting, true));
    EXPECT_TRUE(registry.CameraAllowed(meeting));
    // The host is always allowed and can never ask. An unknown id is neither allowed nor able to
    // ask.
    EXPECT_TRUE(registry.CameraAllowed(0));
    EXPECT_FALSE(registry.CameraAllowed(77));
    EXPECT_FALSE(registry.RequestCameraPermission(0, true));
    EXPECT_FALSE(registry.RequestCameraPermission(77, true));
}

TEST_F(CallRegistryTest, TheCallStateMirrorsMembersAndForgetsTheStreamsOfThoseWhoLeave) {
    Inbox inbox;
    // The name is passed as UTF-8 bytes. The call state stores it as a wide string, and NameOf
    // returns the original bytes.
    const uint16_t id = Join(inbox, true, "Zo\xC3\xAB");
    registry.SetDeviceState(id, false, true);
    const auto rows = state.Participants();
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is the host, marked as self, because the call state describes what this process shows.
    EXPECT_TRUE(rows[0].isSelf) << "the host is this process";
    EXPECT_EQ(rows[1].name, L"Zo\u00EB");
    EXPECT_EQ(registry.NameOf(id), "Zo\xC3\xAB");
    // NameOf gives the empty string for the host's id 0.
    EXPECT_EQ(registry.NameOf(0), "");

    const auto stream = test::ParticipantStream(id, 64, 64, 1);
    // Decoding one picture from the member opens a decoder stream for that id.
    ASSERT_TRUE(decoder.Decode(test::PictureHeader(id, 64, 64, stream[0].size()), stream[0].data(),
                               stream[0].size(), state));
    ASSERT_EQ(decoder.StreamCount(), 1u);
    // Leaving removes the member's row from the call state and drops its decoder stream, leaving
    // only the host's row.
    registry.Leave(id);
    EXPECT_EQ(state.Participants().size(), 1u);
    EXPECT_EQ(decoder.StreamCount(), 0u);
}

// A meeting's guests belong to it: none joins while no meeting is on, and its end takes
// them out of the call at once (a guest's connection may take long to close), frees the
// presenter slot and silences what they still send; the members of an ordinary call stay.
TEST_F(CallRegistryTest, EndingTheMeetingTakesItsGuestsOutAtOnce) {
    Inbox guest, viewer;
    const uint16_t guestId = Join(guest);
    const uint16_t viewerId = Join(viewer, /*meeting=*/false, "viewer");
    ASSERT_TRUE(registry.ClaimPresenter(guestId));
    registry.EndMeeting();
    EXPECT_FALSE(registry.HostMeetingActive());
    EXPECT_FALSE(registry.IsParticipant(guestId));
    EXPECT_TRUE(registry.IsParticipant(viewerId));
    EXPECT_EQ(registry.PresenterId(), kNoParticipant);
    EXPECT_EQ(ParseRoster(viewer.Last()).header.count, 2) << "the host and the viewer";
    EXPECT_EQ(state.Participants().size(), 2u);

    const size_t viewerHad = viewer.Count();
    const uint8_t message[] = {1, 2, 3};
    // The guest was removed when the meeting ended, so RelayFrom returns false and forwards
    // nothing.
    EXPECT_FALSE(registry.RelayFrom(guestId, message, sizeof(message)));
    EXPECT_EQ(viewer.Count(), viewerHad) << "a departed guest's message reaches nobody";
    // Guest joins are refused with 0 while no meeting is on. Ordinary members can still join.
    EXPECT_EQ(Join(guest), 0) << "no meeting is on";
    EXPECT_NE(Join(viewer, /*meeting=*/false, "another viewer"), 0);

    registry.StartMeeting();
    // The count of 3 is the host, the viewer and the second viewer.
    EXPECT_EQ(registry.ParticipantCount(), 3u) << "the new meeting has none of the old guests";
    EXPECT_NE(Join(guest), 0);
}

TEST_F(CallRegistryTest, RelaysSkipTheSenderAndSharesComeOnlyFromThePresenter) {
    Inbox one, two, three;
    Join(one);
    Join(two);
    Join(three);
    // Ids are 1, 2 and 3 in join order on a fresh registry. Only member 3 is marked share-capable.
    registry.SetShareCapable(3, true);
    const uint8_t message[] = {1, 2, 3};
    const auto counts = [&] {
        return std::vector<size_t>{one.Count(), two.Count(), three.Count()};
    };

    auto before = counts();
    registry.RelayFrom(2, message, sizeof(message));
    // The relay reaches members 1 and 3 but not member 2, the sender.
    EXPECT_EQ(counts(), (std::vector<size_t>{before[0] + 1, before[1], before[2] + 1}));

    before = counts();
    registry.SendToAll(message, sizeof(message));
    // A zero-length relay sends nothing, so each member's count rises by exactly the one SendToAll
    // message.
    registry.RelayFrom(1, message, 0);
    EXPECT_EQ(counts(), (std::vector<size_t>{before[0] + 1, before[1] + 1, before[2] + 1}));

    // RelayShare refuses, and returns false, while the sender does not hold the presenter slot.
    EXPECT_FALSE(registry.RelayShare(1, message, sizeof(message))) << "member 1 does not present";
    ASSERT_TRUE(registry.ClaimPresenter(1));
    before = counts();
    EXPECT_TRUE(registry.RelayShare(1, message, sizeof(message)));
    // Neither member 1, the presenter, nor member 2 is share-capable, so only member 3 receives
    // the share.
    EXPECT_EQ(counts(), (std::vector<size_t>{before[0], before[1], before[2] + 1}))
        << "only the share-capable member 3 receives it";
}

TEST_F(CallRegistryTest, RostersReachAMemberInTheOrderTheChangesWereMade) {
    // A member whose connection is slow: while it writes one roster, other threads
    // make changes. Every roster it receives must show at least the names of the
    // one before, never an older state after a newer one.
    std::mutex mutex;
    // The roster count each message carried, in the order the watcher received them. Guarded by
    // the mutex because sends may run on the joiner threads.
    std::vector<uint16_t> counts;
    registry.Join(
        "watcher",
        [&](const uint8_t* bytes, size_t length) {
            // The 1 ms delay per roster widens the window in which other threads change membership
            // while a send is in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            counts.push_back(ParseRoster({bytes, bytes + length}).header.count);
            return true;
        },
        true);
    std::vector<std::thread> joiners;
    for (int t = 0; t < 4; ++t) {
        // Four threads each join three members with no connection, so only the watcher receives
        // rosters.
        joiners.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                registry.Join("x", nullptr, true);
            }
        });
    }
    for (auto& thread : joiners) {
        thread.join();
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(counts.empty());
    // Counts must never go down: a later roster may never show fewer members than an earlier one.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // The final count of 14 is the host, the watcher and the 12 joiners.
    EXPECT_EQ(counts.back(), 14);
}

// The others answer a newcomer's arrival with keyframes, and the host's camera sends one;
// the newcomer discards pictures from anyone not yet in its roster, so its roster must
// be out before any of them.
TEST(CallRegistryJoinTest, ANewcomerHearsWhoIsInTheCallBeforeAnyAnswerToItsArrival) {
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    call::CallState state;
    call::CallMediaDecoder decoder;
    CallRegistry registry{state, decoder, [&] { note("host keyframe"); }};
    registry.StartMeeting();
    const auto member = [&](std::string name) {
        // Captures note by reference, since it lives for the whole test, and name by value, since
        // the parameter dies when member returns. Every message logs as a roster, so the exact
        // total of five also rules out any other message.
        return [&note, name](const uint8_t*, size_t) {
            note("roster to " + name);
            return true;
        };
    };
    for (const char* name : {"Ann", "Bob", "Cid"}) {
        registry.Join(name, member(name), true);
    }
    {
        std::lock_guard lock(mutex);
        // Drops the events from the first three joins, so only Dee's join is checked.
        events.clear();
    }
    registry.Join("Dee", member("Dee"), true);
    std::lock_guard lock(mutex);
    // Five events: the roster to Dee, one roster to each of Ann, Bob and Cid, and the host
    // keyframe request.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.front(), "roster to Dee");
    EXPECT_EQ(events.back(), "host keyframe");
}

TEST_F(CallRegistryTest, SnapshotListsTheHostFirst) {
    Inbox inbox;
    // Ann gets id 1 as an ordinary member, so her snapshot row is neither host nor meeting.
    Join(inbox, false, "Ann");
    registry.SetDeviceState(1, true, false);
    const auto rows = registry.Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].isHost);
    EXPECT_FALSE(rows[1].isHost || rows[1].meeting);
    EXPECT_TRUE(rows[1].mic);
    EXPECT_TRUE(registry.AnyRemoteMicOn());
    EXPECT_TRUE(registry.CallActive());
    registry.Leave(1);
    // With only the host left, the registry reports no active call and no remote mic.
    EXPECT_FALSE(registry.CallActive());
    EXPECT_FALSE(registry.AnyRemoteMicOn());
}

// A camera is asked for a keyframe on its own sender's connection (the host's camera
// directly): every camera that is on when a member joins, and one whose inter picture a
// member lost. Nobody else hears of it, and a sender that left is not asked.
TEST_F(CallRegistryTest, CamerasAreAskedForAKeyframeOnTheirSendersConnection) {
    Inbox withCamera;
    Inbox withoutCamera;
    Inbox newcomer;
    const uint16_t camera = Join(withCamera);
    Join(withoutCamera);
    registry.SetDeviceState(camera, false, true);
    // Counts the messages in an inbox that decode as a CameraKeyframe notice. It locks the inbox's
    // mutex directly, because it reads the whole message list.
    const auto asked = [](Inbox& inbox) {
        std::lock_guard lock(inbox.mutex);
        return std::count_if(inbox.messages.begin(), inbox.messages.end(), [](const auto& bytes) {
            const auto notice = DecodeNotice(bytes);
            return notice && notice->code == static_cast<uint32_t>(NoticeCode::CameraKeyframe);
        });
    };
    // Resets the count left by the setup joins, so the check below counts only the newcomer's
    // join.
    keyframeRequests = 0;
    Join(newcomer);
    // Only the member whose camera is on is asked, and the newcomer hears nothing. The host's
    // camera is asked through the callback instead.
    EXPECT_EQ(asked(withCamera), 1);
    EXPECT_EQ(asked(withoutCamera), 0);
    EXPECT_EQ(asked(newcomer), 0);
    EXPECT_EQ(keyframeRequests, 1) << "the host's own camera";

    registry.RequestCameraKeyframe(camera);
    EXPECT_EQ(asked(withCamera), 2);
    // Id 0 goes to the host callback and sends nothing to any member.
    registry.RequestCameraKeyframe(0);
    EXPECT_EQ(keyframeRequests, 2);
    EXPECT_EQ(asked(withCamera), 2);

    registry.Leave(camera);
    // The sender has left, so this request reaches nobody and the earlier counts stand.
    registry.RequestCameraKeyframe(camera);
    EXPECT_EQ(asked(withCamera), 2);
    EXPECT_EQ(asked(withoutCamera) + asked(newcomer), 0);
}

}  // namespace
}  // namespace velmor::hostcall
