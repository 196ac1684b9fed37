#pragma once

// What the people of a meeting expect of who is in it, played against the real host: its
// call registry (the roster and the presenter slot), each guest connection's upstream
// reader with its call membership, the host's connections and the sessions its window
// lists, and its start and end of a meeting. Host B starts and ends meetings and presents
// its screen; guests A, C, D and E dial B's meeting code (typed, or from History) and are
// admitted with B's access code, switch their devices, present, chat, press Leave, have
// their link cut, and read what reached them (a guest told that its session ends closes
// then). The rules, checked after every step:
// - told: a guest that dialled while B hosted no meeting is told so, and one of a meeting
//   B ended is told that it ended; B ends the connection of each;
// - listed: every guest connection B has not ended is listed in B's window: in the
//   meeting's roster while B hosts one, else among the sessions it serves;
// - roster: while B hosts a meeting, its roster lists B and exactly the guests admitted
//   into it since it started, who are still connected;
// - presenter: the presenter slot is held by nobody, by B, or by a guest of the meeting on;
// - desktop: B's desktop reaches a guest only while the guest is in B's meeting and B
//   presents;
// - chat: a guest's line reaches B's chat only while the guest is in B's meeting, and
//   comes back to the guest (which shows it as sent then) exactly when B has it.
// Shared by the model test and its fuzz target.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/host_stream_state.h"
#include "capture/privacy_overlays.h"
#include "foundation/settings.h"
#include "foundation/socket_io.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "host/remote_interaction_queue.h"
#include "host/session_notices.h"
#include "host/upstream_dispatcher.h"
#include "host/withheld_desktop.h"
#include "media/call_service.h"
#include "protocol/chat_message.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "tests/host/input_packets.h"
#include "tests/host/no_stream_control.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/hang_limit.h"
#include "tests/support/model_steps.h"

namespace velmor::test {

struct MeetingStep {
    enum class Kind : uint8_t {
        // B starts a meeting (New meeting, then the lobby's commit); nothing while it hosts
        // one.
        kStartMeeting,
        // B ends its meeting; nothing while it hosts none.
        kEndMeeting,
        // B presents its screen, or stops; nothing while it hosts no meeting.
        kPresent,
        // The guest dials B's meeting code and is admitted; nothing while it is connected.
        kDial,
        // The guest switches its devices: `what`'s bit 0 the microphone, bit 1 the camera.
        kDevices,
        // The guest claims the presenter slot (`what` odd) or gives it back.
        kGuestPresents,
        // The guest sends a chat line.
        kChat,
        // The guest presses Leave.
        kLeave,
        // The guest's link is cut.
        kCut,
        // The guest reads what reached it: told that its session ends, it closes.
        kRead,
        kCount
    };
    Kind kind = Kind::kDial;
    uint8_t guest = 0;
    uint8_t what = 0;
};

inline constexpr uint8_t kMeetingGuests = 4;

inline std::vector<MeetingStep> MeetingStepsFromBytes(std::span<const uint8_t> bytes) {
    return StepsFromBytes<MeetingStep>(bytes, kMeetingGuests);
}

inline std::vector<MeetingStep> RandomMeetingSteps(uint32_t seed, size_t count) {
    return RandomSteps<MeetingStep>(seed, count, kMeetingGuests, {3, 2, 2, 4, 2, 1, 2, 1, 1, 3});
}

// The pipeline's calls of one guest connection: the model's guests have no picture, and
// their acknowledgements only mark how far the host's reader has read.
class CountedAcks final : public NoStreamControl {
  public:
    void OnViewerAck(std::atomic<bool>&, uint64_t frameSequence) override {
        {
            std::lock_guard lock(mutex_);
            acknowledged_ = frameSequence;
        }
        changed_.notify_all();
    }

    // Waits (bounded) until the reader took the acknowledgement of `sequence`.
    bool WaitFor(uint64_t sequence) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangLimit, [&] { return acknowledged_ >= sequence; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t acknowledged_ = 0;
};

// What the model's guests all reach: host B's connections, the sessions its window
// lists, its calls, and what its readers share.
struct MeetingHost {
    DiscardedActivity activity;
    HostConnections connections;
    HostedSessions hosted{connections};
    media::CallService calls;
    HostStreamState streamState;
    RemoteInteractionQueue interactions;
    hostprivacy::PrivacyOverlays privacy;

    hostcall::CallRegistry& Registry() { return calls.hostCall.registry; }
};

// One guest's admitted connection to B, as the host serves it once the access code was
// taken: listed among B's connections and the sessions it serves, its sender reachable
// by its socket, and its upstream reader running on one end of a socket pair while the
// model plays the guest on the other. What B sends the guest is kept, not written.
class GuestLink {
  public:
    GuestLink(MeetingHost& host, const std::string& name)
        : host_(host), pair_(MakePair()), name_(name), tag_("guest " + name) {
        listed_.emplace(host_.connections, HostEnd());
        live_.emplace(host_.connections, HostEnd(), sender_, &state_);
        shown_.emplace(host_.hosted, HostEnd(), name_, "model");
        context_ = std::make_unique<UpstreamContext>(UpstreamContext{
            HostEnd(), tag_, state_, sender_,
            [this](std::span<uint8_t> bytes) { return SocketRecvAll(HostEnd(), bytes); }, acks_,
            host_.streamState, host_.interactions, host_.connections, host_.calls,
            host_.activity.journal, host_.privacy,
            [] {
                return HostIdentityText{"B", ""};
            },
            nullptr});
        reader_ = std::thread([this] { InputRecvLoop(*context_, name_, false); });
    }
    ~GuestLink() {
        Close();
        shown_.reset();
        live_.reset();
        sender_.Stop();
        listed_.reset();
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    GuestLink(const GuestLink&) = delete;
    GuestLink& operator=(const GuestLink&) = delete;

    // Sends `bytes` as the guest and waits (bounded) until B's reader took them.
    bool Send(std::span<const uint8_t> bytes) {
        InputPacket ack;
        ack.msg = static_cast<uint32_t>(InputControlCode::FrameAck);
        ack.pointerOrValue = ++sent_;
        const auto marker = EncodeInputPacket(ack);
        return SocketSendAll(GuestEnd(), bytes) && SocketSendAll(GuestEnd(), marker) &&
               acks_.WaitFor(sent_);
    }
    bool Send(const InputPacket& packet) { return Send(EncodeInputPacket(packet)); }

    // The guest goes: B's reader ends, and the connection with it.
    void Close() {
        if (reader_.joinable()) {
            ::shutdown(GuestEnd(), SHUT_RDWR);
            reader_.join();
        }
    }

    // B ended the connection: it takes no more messages.
    bool EndedByHost() const { return sender_.Refusing(); }
    // B told the guest that its session ends, for `reason`.
    bool Told(uint32_t reason) {
        sender_.Flush(std::chrono::steady_clock::now() + kHangLimit);
        const auto notice = EncodeNotice(NoticeCode::SessionEnding, reason);
        std::lock_guard lock(sentMutex_);
        return std::any_of(
            sentMessages_.begin(), sentMessages_.end(), [&](const std::vector<uint8_t>& message) {
                return std::equal(message.begin(), message.end(), notice.begin(), notice.end());
            });
    }
    // B sent the guest its own chat line `line` back; with `wait`, waits (bounded) for it.
    bool GotLineBack(const std::string& line, bool wait) {
        const auto back = [&] {
            return std::any_of(sentMessages_.begin(), sentMessages_.end(),
                               [&](const std::vector<uint8_t>& message) {
                                   return message.size() == kChatHeaderSize + line.size() &&
                                          ParseChatHeader(message).has_value() &&
                                          std::equal(line.begin(), line.end(),
                                                     message.begin() + kChatHeaderSize);
                               });
        };
        std::unique_lock lock(sentMutex_);
        return wait ? sentMore_.wait_for(lock, kHangLimit, back) : back();
    }
    // B's desktop reaches the guest.
    bool GetsDesktop() const {
        return !sender_.Refusing() && !DesktopWithheld(state_, host_.Registry());
    }
    const std::string& Name() const { return name_; }

  private:
    static std::array<int, 2> MakePair() {
        std::array<int, 2> ends{-1, -1};
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data());
        return ends;
    }
    int HostEnd() const { return pair_[0]; }
    int GuestEnd() const { return pair_[1]; }

    MeetingHost& host_;
    const std::array<int, 2> pair_;
    const std::string name_;
    const std::string tag_;
    HostConnectionState state_;
    CountedAcks acks_;
    std::mutex sentMutex_;
    std::condition_variable sentMore_;
    std::vector<std::vector<uint8_t>> sentMessages_;
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        {
            std::lock_guard lock(sentMutex_);
            sentMessages_.emplace_back(bytes.begin(), bytes.end());
        }
        sentMore_.notify_all();
        return true;
    }};
    std::optional<HostConnScope> listed_;
    std::optional<LiveConnectionScope> live_;
    std::optional<HostedSessionScope> shown_;
    std::unique_ptr<UpstreamContext> context_;
    uint64_t sent_ = 0;
    std::thread reader_;
};

class MeetingMembershipModel {
  public:
    MeetingMembershipModel() { (void)settings::SetCallFeaturesEnabled(true); }
    ~MeetingMembershipModel() {
        for (Guest& guest : guests_) {
            guest.link.reset();
        }
    }

    // Plays `steps` from the start; the first rule broken, with the steps up to it.
    static std::optional<std::string> Play(const std::vector<MeetingStep>& steps) {
        MeetingMembershipModel model;
        return PlaySteps(model, steps);
    }

    // The steps played so far.
    const std::string& Played() const { return played_; }

    std::optional<std::string> Step(const MeetingStep& step) {
        Guest& guest = guests_[step.guest % kMeetingGuests];
        std::optional<std::string> broken;
        switch (step.kind) {
            case MeetingStep::Kind::kStartMeeting:
                StartMeeting();
                break;
            case MeetingStep::Kind::kEndMeeting:
                EndMeeting();
                break;
            case MeetingStep::Kind::kPresent:
                Present();
                break;
            case MeetingStep::Kind::kDial:
                broken = Dial(guest);
                break;
            case MeetingStep::Kind::kDevices:
                broken = SwitchDevices(guest, step.what);
                break;
            case MeetingStep::Kind::kGuestPresents:
                broken = GuestPresents(guest, step.what % 2 == 1);
                break;
            case MeetingStep::Kind::kChat:
                broken = Chat(guest);
                break;
            case MeetingStep::Kind::kLeave:
                broken = Leave(guest);
                break;
            case MeetingStep::Kind::kCut:
                Cut(guest);
                break;
            case MeetingStep::Kind::kRead:
                Read(guest);
                break;
            case MeetingStep::Kind::kCount:
                break;
        }
        if (broken) {
            return broken;
        }
        return Check();
    }

  private:
    struct Guest {
        std::string name;
        std::unique_ptr<GuestLink> link;
        // The meeting B admitted it into (0: none).
        uint32_t meeting = 0;
        // Why B must have told it that its session ends (0: it must not have).
        uint32_t toldWhy = 0;
        uint32_t lines = 0;
    };

    void Note(const std::string& step) { played_ += (played_.empty() ? "" : "; ") + step; }
    hostcall::CallRegistry& Registry() { return host_.Registry(); }

    void StartMeeting() {
        if (meeting_ != 0) {
            return;
        }
        Note("B starts a meeting");
        meeting_ = ++meetings_;
        presenting_ = false;
        host_.calls.hostCall.StartMeeting("B", false, false);
    }

    void EndMeeting() {
        if (meeting_ == 0) {
            return;
        }
        Note("B ends the meeting");
        EndHostedMeeting(host_.calls.hostCall, host_.connections);
        for (Guest& guest : guests_) {
            if (guest.link && guest.meeting == meeting_) {
                guest.meeting = 0;
                guest.toldWhy = kSessionEndingMeetingEnded;
            }
        }
        meeting_ = 0;
        presenting_ = false;
    }

    void Present() {
        if (meeting_ == 0) {
            return;
        }
        presenting_ = !presenting_;
        Note(presenting_ ? "B presents" : "B stops presenting");
        Registry().SetHostPresenting(presenting_);
    }

    // The guest's opening as a meeting session of this application sends it: the
    // declaration with the request for its chat lines back, then its call devices.
    std::optional<std::string> Dial(Guest& guest) {
        if (guest.link) {
            return std::nullopt;
        }
        Note(guest.name + " dials the meeting");
        guest.link = std::make_unique<GuestLink>(host_, guest.name);
        guest.meeting = meeting_;
        guest.toldWhy = meeting_ == 0 ? kSessionEndingNoMeeting : 0;
        if (!guest.link->Send(Control(InputControlCode::MeetingDeclare)) ||
            !guest.link->Send(Control(InputControlCode::ChatEchoes)) ||
            !guest.link->Send(Control(InputControlCode::CallDeviceState, kShare, 1))) {
            return guest.name + "'s messages were not read";
        }
        return std::nullopt;
    }

    std::optional<std::string> SwitchDevices(Guest& guest, uint8_t what) {
        if (!guest.link) {
            return std::nullopt;
        }
        Note(guest.name + " switches its microphone " + ((what & 1) ? "on" : "off") +
             " and camera " + ((what & 2) ? "on" : "off"));
        if (!guest.link->Send(Control(InputControlCode::CallDeviceState, kShare | (what & 3), 1))) {
            return guest.name + "'s devices were not read";
        }
        return std::nullopt;
    }

    std::optional<std::string> GuestPresents(Guest& guest, bool claim) {
        if (!guest.link) {
            return std::nullopt;
        }
        Note(guest.name +
             (claim ? " claims the presenter slot" : " gives the presenter slot back"));
        if (!guest.link->Send(Control(InputControlCode::PresenterSlot, claim ? 1 : 0))) {
            return guest.name + "'s claim was not read";
        }
        return std::nullopt;
    }

    std::optional<std::string> Chat(Guest& guest) {
        if (!guest.link) {
            return std::nullopt;
        }
        const std::string line = guest.name + " says " + std::to_string(++guest.lines);
        Note(guest.name + " chats \"" + line + "\"");
        const auto message = EncodeChatMessage(ChatHeader{}, line);
        if (!message || !guest.link->Send(*message)) {
            return guest.name + "'s chat line was not read";
        }
        const auto log = host_.calls.hostCall.state.ChatLog();
        const std::wstring wide(line.begin(), line.end());
        const bool reached = std::any_of(
            log.begin(), log.end(), [&](const call::ChatMessage& m) { return m.text == wide; });
        const bool inMeeting = meeting_ != 0 && guest.meeting == meeting_;
        if (reached != inMeeting) {
            return "chat: \"" + line + "\" " + (reached ? "reached" : "did not reach") +
                   " B's chat, though " + guest.name +
                   (inMeeting ? " is in B's meeting" : " is in no meeting of B's");
        }
        // Only a line B has shows as sent at the guest: the one B sends back.
        if (guest.link->GotLineBack(line, reached) != reached) {
            return "chat: \"" + line + "\" " +
                   (reached ? "did not come back to " : "came back to ") + guest.name +
                   (reached ? ", though B has it" : ", though B does not have it");
        }
        return std::nullopt;
    }

    std::optional<std::string> Leave(Guest& guest) {
        if (!guest.link) {
            return std::nullopt;
        }
        Note(guest.name + " presses Leave");
        const bool read = guest.link->Send(Control(InputControlCode::SessionEnding, 1));
        Gone(guest);
        return read ? std::nullopt
                    : std::optional<std::string>(guest.name + "'s Leave was not read");
    }

    void Cut(Guest& guest) {
        if (!guest.link) {
            return;
        }
        Note(guest.name + "'s link is cut");
        Gone(guest);
    }

    void Read(Guest& guest) {
        if (!guest.link || !guest.link->EndedByHost()) {
            return;
        }
        Note(guest.name + " reads that its session ends and closes");
        Gone(guest);
    }

    void Gone(Guest& guest) {
        guest.link.reset();
        guest.meeting = 0;
        guest.toldWhy = 0;
    }

    std::optional<std::string> Check() {
        if (auto broken = CheckTold()) {
            return broken;
        }
        if (auto broken = CheckListed()) {
            return broken;
        }
        if (auto broken = CheckRoster()) {
            return broken;
        }
        if (auto broken = CheckPresenter()) {
            return broken;
        }
        return CheckDesktop();
    }

    std::optional<std::string> CheckTold() {
        for (Guest& guest : guests_) {
            if (!guest.link || guest.toldWhy == 0) {
                continue;
            }
            const char* why = guest.toldWhy == kSessionEndingNoMeeting ? "that B hosts no meeting"
                                                                       : "that B ended the meeting";
            if (!guest.link->Told(guest.toldWhy)) {
                return "told: " + guest.name + " was not told " + why;
            }
            if (!guest.link->EndedByHost()) {
                return "told: B did not end the connection of " + guest.name +
                       ", though it told it " + why;
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> RosterNames() {
        std::vector<std::string> names;
        for (const auto& row : Registry().Snapshot()) {
            if (!row.isHost) {
                names.push_back(row.name);
            }
        }
        return names;
    }

    std::optional<std::string> CheckListed() {
        const std::vector<std::string> roster =
            meeting_ != 0 ? RosterNames() : std::vector<std::string>{};
        std::vector<std::string> listed = roster;
        for (const HostedSession& session : host_.hosted.Snapshot()) {
            listed.push_back(session.name);
        }
        for (const Guest& guest : guests_) {
            if (guest.link && !guest.link->EndedByHost() &&
                std::find(listed.begin(), listed.end(), guest.name) == listed.end()) {
                return "listed: " + guest.name +
                       " is connected to B, but B's window lists it nowhere";
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckRoster() {
        if (meeting_ == 0) {
            return std::nullopt;
        }
        std::vector<std::string> roster = RosterNames();
        std::sort(roster.begin(), roster.end());
        for (const Guest& guest : guests_) {
            const bool listed = std::find(roster.begin(), roster.end(), guest.name) != roster.end();
            const bool in = guest.link && guest.meeting == meeting_;
            if (listed != in) {
                return "roster: B's meeting " + std::string(listed ? "lists " : "does not list ") +
                       guest.name + ", who " + (in ? "was admitted into it" : "did not join it");
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckPresenter() {
        const uint16_t presenter = Registry().PresenterId();
        if ((presenter == 0) != presenting_) {
            return std::string("presenter: B ") + (presenting_ ? "presents" : "does not present") +
                   ", but the slot holds " + std::to_string(presenter);
        }
        if (presenter == 0 || presenter == kNoParticipant) {
            return std::nullopt;
        }
        const std::string name = Registry().NameOf(presenter);
        const auto guest = std::find_if(guests_.begin(), guests_.end(),
                                        [&](const Guest& g) { return g.name == name; });
        if (guest == guests_.end() || meeting_ == 0 || guest->meeting != meeting_) {
            return "presenter: " + (name.empty() ? std::to_string(presenter) : name) +
                   " holds the presenter slot, though it is in no meeting of B's";
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckDesktop() {
        for (const Guest& guest : guests_) {
            if (!guest.link) {
                continue;
            }
            const bool expected = meeting_ != 0 && guest.meeting == meeting_ && presenting_;
            if (guest.link->GetsDesktop() != expected) {
                return "desktop: B's desktop " +
                       std::string(expected ? "does not reach " : "reaches ") + guest.name +
                       (expected ? ", though B presents to its meeting"
                                 : ", though it is not shown in B's meeting");
            }
        }
        return std::nullopt;
    }

    static constexpr uint64_t kShare = 4;

    MeetingHost host_;
    std::array<Guest, kMeetingGuests> guests_{Guest{"A", {}}, Guest{"C", {}}, Guest{"D", {}},
                                              Guest{"E", {}}};
    uint32_t meeting_ = 0;
    uint32_t meetings_ = 0;
    bool presenting_ = false;
    std::string played_;
};

}  // namespace velmor::test
