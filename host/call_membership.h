#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/call_member_outbox.h"
#include "host/host_connection_state.h"
#include "media/call_service.h"
#include "protocol/audio_message.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"
#include "protocol/input_packet.h"
#include "protocol/session_sender.h"

namespace velmor {

// One host connection's part in the call it hosts, run by the connection's upstream
// reader: joining and leaving as the viewer declares its call devices, the camera
// permission question, the presenter slot, and relaying what the member sends to the
// others. Everything a member receives from the call goes through its outbox, drained
// by a thread of its own, so relaying never waits on another member's connection.
class CallMembership {
  public:
    // `endConnection` shuts the connection down when its member reads nothing at all;
    // `unsent` tells how far the member is behind on it. The member joins `calls`' hosted
    // call, and its voice is played by `calls`' players; `calls` outlives this.
    CallMembership(std::string tag, HostConnectionState& state, SessionSender& sender,
                   std::function<void()> endConnection, CallMemberOutbox::UnsentBytes unsent,
                   media::CallService& calls);
    // Leaves the call.
    ~CallMembership();
    CallMembership(const CallMembership&) = delete;
    CallMembership& operator=(const CallMembership&) = delete;

    // The viewer declared itself a meeting guest: it joins the meeting on now, named
    // `name` (as it introduced itself), and stays in it for as long as it is connected and
    // the meeting lasts. False when it could not: no meeting is on, or it is full.
    bool JoinMeeting(const std::string& name);
    // Control 1238; `name` is the viewer's name as it introduced itself. A meeting guest
    // only tells its devices with it.
    void OnDeviceState(const InputPacket& packet, const std::string& name);
    // Control 1239.
    void OnCameraPermission(bool wantsCamera);
    // Control 1243.
    void OnPresenterSlot(bool claim);
    // Control 1250: the member skipped `senderId`'s camera pictures and needs a key
    // picture to show that camera again.
    void OnCameraKeyframeRequest(uint64_t senderId);
    void OnRenamed(const std::string& name);
    // Control 1252: the member's chat lines go back to it once this host has them.
    void OnChatEchoes();

    void OnCamera(CameraHeader header, std::span<const uint8_t> frame);
    void OnShare(CameraHeader header, std::span<const uint8_t> frame);
    void OnVoice(AudioHeader header, std::span<const uint8_t> packet);
    void OnChat(ChatHeader header, std::span<const uint8_t> text);

    uint16_t ParticipantId() const { return participantId_; }

  private:
    bool Join(const std::string& name, bool meeting);
    void Leave();
    // The meeting privileges count only while this host runs a meeting.
    bool MeetingGuestOfHostedMeeting() const;

    const std::string tag_;
    HostConnectionState& state_;
    SessionSender& sender_;
    const std::function<void()> endConnection_;
    const CallMemberOutbox::UnsentBytes unsent_;
    hostcall::HostCall& call_;
    hostcall::CallRegistry& registry_;
    vieweraudio::Player& voices_;
    uint16_t participantId_ = 0;
    bool echoChat_ = false;
    std::shared_ptr<CallMemberOutbox> outbox_;
};

}  // namespace velmor
