/*
 * Keeps one host connection's membership in the hosted call: it joins and leaves the call
 * registry, and relays what the member sends to the other members. A participant id of 0 means
 * "not joined", and every handler checks it before touching the registry; the same id is copied
 * into the shared connection state. Join builds a fresh outbox, whose sends wait on the
 * connection's sender, and hands the registry a delivery callback that holds the outbox only
 * weakly. Leave undoes both, and JoinMeeting and the destructor call it first, so no earlier
 * membership or outbox outlives a rejoin.
 */
#include "host/call_membership.h"

#include "base/logger.h"
#include "foundation/settings.h"
#include "media/host_call_receivers.h"
#include "protocol/notice_messages.h"

namespace velmor {

namespace {

// Bits of the device-state packet's value, e.g. a value of 5 is mic on, camera off and able to
// share.
constexpr uint64_t kDeviceMic = 1;
constexpr uint64_t kDeviceCamera = 2;
constexpr uint64_t kDeviceShare = 4;
// Unapproved camera drops are logged on the first drop and then on every 300th (1, 300, 600, ...),
// so a steady stream of frames does not flood the log.
constexpr uint32_t kUnapprovedDropLogEvery = 300;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

// False both when encoding produced nothing and when the registry refused the relay; callers treat
// either as "not delivered".
template <typename Encoded>
bool Relay(hostcall::CallRegistry& registry, uint16_t id, const Encoded& message) {
    return message && registry.RelayFrom(id, message->data(), message->size());
}

}  // namespace

CallMembership::CallMembership(std::string tag, HostConnectionState& state, SessionSender& sender,
                               std::function<void()> endConnection,
                               CallMemberOutbox::UnsentBytes unsent, media::CallService& calls)
    : tag_(std::move(tag)),
      state_(state),
      sender_(sender),
      endConnection_(std::move(endConnection)),
      unsent_(std::move(unsent)),
      call_(calls.hostCall),
      registry_(calls.hostCall.registry),
      voices_(calls.players.voices) {}

CallMembership::~CallMembership() {
    Leave();
}

// A meeting's guests are members only while the meeting lasts.
bool CallMembership::MeetingGuestOfHostedMeeting() const {
    return state_.meeting.load() && participantId_ != 0 && registry_.IsParticipant(participantId_);
}

bool CallMembership::JoinMeeting(const std::string& name) {
    // Leaving first removes any earlier ordinary-call participant and shuts its outbox down before
    // Join replaces both.
    Leave();
    return Join(name, true);
}

void CallMembership::OnDeviceState(const InputPacket& packet, const std::string& name) {
    // The share capability and the "devices known" flag are recorded even when call features are
    // off.
    const bool share = (packet.value & kDeviceShare) != 0;
    state_.shareCapable = share;
    state_.callDevicesKnown = true;
    if (!settings::CallFeaturesEnabled()) {
        return;
    }
    // A meeting guest joined with its declaration, and its place in the meeting is its
    // connection: it is never taken into an ordinary call, nor out of the meeting's
    // roster while it is connected.
    const bool inCall = packet.pointerOrValue != 0;
    // Outside a meeting a zero pointerOrValue means the viewer left the call, and a nonzero one
    // admits it if not yet joined; in a meeting only a guest that is already joined gets its
    // devices updated.
    if (!state_.meeting.load()) {
        if (!inCall) {
            Leave();
            return;
        }
        // Join returns false only when the registry gave out id 0, which is reported as a full
        // call.
        if (participantId_ == 0 && !Join(name, false)) {
            Log()->warn("{}: call is full - viewer not admitted.", tag_);
            return;
        }
    }
    if (participantId_ == 0) {
        return;
    }
    registry_.SetDeviceState(participantId_, (packet.value & kDeviceMic) != 0,
                             (packet.value & kDeviceCamera) != 0);
    registry_.SetShareCapable(participantId_, share);
}

bool CallMembership::Join(const std::string& name, bool meeting) {
    // Each join gets a new outbox; a peer's request for a camera keyframe becomes a registry
    // request to that sender, and other magics are ignored.
    outbox_ = std::make_shared<CallMemberOutbox>(
        tag_, [this](std::span<const uint8_t> bytes) { return sender_.SendAndWait(bytes); },
        endConnection_, unsent_,
        [this](uint32_t magic, uint16_t senderId) {
            if (magic == kMagicCamera) {
                registry_.RequestCameraKeyframe(senderId);
            }
        });
    // The registry's callback keeps only a weak reference: once Leave resets outbox_, lock fails
    // and delivery returns false instead of keeping the outbox alive.
    std::weak_ptr<CallMemberOutbox> outbox = outbox_;
    participantId_ = registry_.Join(
        name.empty() ? tag_ : name,
        [outbox](const uint8_t* bytes, size_t length) {
            const auto live = outbox.lock();
            return live && live->Post(bytes, length);
        },
        meeting);
    // The registry answers 0 when it admits no one; the outbox is shut down before being dropped.
    if (participantId_ == 0) {
        outbox_->Shutdown();
        outbox_.reset();
        return false;
    }
    state_.participantId = participantId_;
    return true;
}

void CallMembership::Leave() {
    // Calling Leave again when nothing is joined does nothing further.
    if (participantId_ != 0) {
        registry_.Leave(participantId_);
        participantId_ = 0;
        state_.participantId = 0;
    }
    if (outbox_) {
        // Joined here, on the reader, while the connection's sender still exists.
        outbox_->Shutdown();
        outbox_.reset();
    }
}

void CallMembership::OnCameraPermission(bool wantsCamera) {
    if (participantId_ != 0 && settings::CallFeaturesEnabled() &&
        registry_.RequestCameraPermission(participantId_, wantsCamera)) {
        // The question is put only when the registry reports the request needs one.
        call_.cameraQuestion.Ask(participantId_);
    }
}

void CallMembership::OnCameraKeyframeRequest(uint64_t senderId) {
    // The wire id is 64 bits wide, so its range is checked before narrowing: 70000 is rejected
    // rather than wrapping to 4464. The member's own id is also rejected.
    if (participantId_ != 0 && senderId <= UINT16_MAX && senderId != participantId_ &&
        registry_.IsParticipant(static_cast<uint16_t>(senderId))) {
        // outbox_ is set whenever participantId_ is nonzero, since Join sets them together.
        outbox_->AskCameraKeyframe(static_cast<uint16_t>(senderId));
    }
}

void CallMembership::OnPresenterSlot(bool claim) {
    if (participantId_ == 0 || !settings::CallFeaturesEnabled() || !MeetingGuestOfHostedMeeting()) {
        return;
    }
    if (!claim) {
        registry_.ReleasePresenter(participantId_);
        Log()->info("{}: participant {} released the presenter slot.", tag_, participantId_);
        return;
    }
    const bool claimed = registry_.ClaimPresenter(participantId_);
    Log()->info("{}: participant {} {} the presenter slot.", tag_, participantId_,
                claimed ? "claimed" : "was DENIED (slot held)");
}

void CallMembership::OnRenamed(const std::string& name) {
    if (participantId_ != 0) {
        registry_.SetMemberName(participantId_, name);
    }
}

void CallMembership::OnCamera(CameraHeader header, std::span<const uint8_t> frame) {
    if (participantId_ == 0) {
        return;
    }
    if (!registry_.CameraAllowed(participantId_)) {
        // The counter lives on the shared call, so it counts drops across all members.
        const uint32_t dropped = ++call_.unapprovedCameraDrops;
        if (dropped == 1 || dropped % kUnapprovedDropLogEvery == 0) {
            Log()->warn(
                "{}: dropped camera frame from participant {} - not approved by the local user "
                "({} dropped).",
                tag_, participantId_, dropped);
        }
        return;
    }
    // The sender id is overwritten with this member's own, so a member cannot relay under another
    // id.
    header.senderId = participantId_;
    // Local playback happens only for a frame the registry accepted for relay.
    if (Relay(registry_, participantId_, EncodeCameraMessage(header, frame))) {
        hostcall::HostCallVideoReceived(call_, header, frame.data(), frame.size());
    }
}

void CallMembership::OnShare(CameraHeader header, std::span<const uint8_t> frame) {
    if (participantId_ == 0) {
        return;
    }
    header.senderId = participantId_;
    const auto message = EncodeCameraMessage(header, frame);
    // Only the presenter's share reaches the call, here as at the members.
    if (message && registry_.RelayShare(participantId_, message->data(), message->size())) {
        hostcall::HostCallShareReceived(call_, header, frame.data(), frame.size());
    }
}

void CallMembership::OnVoice(AudioHeader header, std::span<const uint8_t> packet) {
    // A guest whose meeting ended is heard no more; a viewer outside any call still is.
    if (!settings::CallFeaturesEnabled() || (state_.meeting && !MeetingGuestOfHostedMeeting())) {
        return;
    }
    // The voice is played even when this viewer is in no call (participant 0); it is relayed to
    // others only once joined.
    voices_.SubmitOpus(participantId_, packet.data(), packet.size(), header.sequence,
                       header.sampleRate, header.channels, header.frameDurationMs);
    if (participantId_ != 0) {
        header.senderId = participantId_;
        Relay(registry_, participantId_, EncodeAudioMessage(header, packet));
    }
}

void CallMembership::OnChat(ChatHeader header, std::span<const uint8_t> text) {
    if (participantId_ == 0) {
        return;
    }
    header.senderId = participantId_;
    // The text is viewed in place, not copied, and is not NUL-terminated.
    const std::string_view line(reinterpret_cast<const char*>(text.data()), text.size());
    const auto message = EncodeChatMessage(header, line);
    if (!Relay(registry_, participantId_, message)) {
        return;
    }
    hostcall::HostCallChatReceived(call_, header, line.data(), line.size());
    // Behind what the member was sent before, as the others get it: the line is the
    // host's now.
    if (echoChat_) {
        // The echo reuses the already encoded message and is queued behind everything posted to
        // this member before it.
        outbox_->Post(message->data(), message->size());
    }
}

void CallMembership::OnChatEchoes() {
    // The notice goes out once; later calls change nothing.
    if (!echoChat_) {
        echoChat_ = true;
        sender_.Send(EncodeNotice(NoticeCode::ChatEchoes, 0));
    }
}

}  // namespace velmor
