#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "media/call_media_decoder.h"
#include "media/call_state.h"
#include "protocol/call_magics.h"

namespace velmor::hostcall {

// Writes one whole message to a member's connection; false when it could not.
using MemberSend = std::function<bool(const uint8_t* bytes, size_t length)>;

// The host's authority over the meeting it hosts: members and their ids, names and
// device flags, the presenter slot, per-member camera permission, the roster sent to
// every member after each change, and the fan-out of messages to members. The host is
// participant 0 and no member; up to 15 members join it.
//
// Send functions are copied under the registry lock and called after it is released,
// so a slow connection never holds the registry. Rosters go out under a lock of their
// own, so two changes on two threads reach every member in the order they were made;
// a send function may therefore read the registry and relay, but must not change
// the call (join, leave, rename...) from inside a send.
class CallRegistry {
  public:
    struct RosterRow {
        uint16_t id = 0;
        std::string name;
        bool mic = false;
        bool camera = false;
        bool meeting = false;
        bool isHost = false;
    };

    // A registry mirroring into `state`, forgetting departed senders in `decoder`, and
    // calling `requestKeyframe` when a member joins (when the members' cameras that are
    // on are asked for one too).
    CallRegistry(call::CallState& state, call::CallMediaDecoder& decoder,
                 std::function<void()> requestKeyframe);

    // The new member's id, or 0 when the call is full. A `meeting` guest joins the meeting
    // on now, and is refused (0) while none is: camera shown without asking, the
    // presenter slot open to it, and out of the call when the meeting ends.
    uint16_t Join(std::string name, MemberSend send, bool meeting);
    void Leave(uint16_t id);
    void SetDeviceState(uint16_t id, bool mic, bool camera);
    void SetHostDeviceState(bool mic, bool camera);
    void SetShareCapable(uint16_t id, bool capable);
    bool ClaimPresenter(uint16_t id);
    void ReleasePresenter(uint16_t id);
    uint16_t PresenterId() const;
    void SetHostPresenting(bool presenting);
    // True only when the local user must now be asked (CameraPermissionQuestion).
    bool RequestCameraPermission(uint16_t id, bool wantsCamera);
    void SetCameraAllowed(uint16_t id, bool allowed);
    bool CameraAllowed(uint16_t id) const;
    // The host (0) or a member in the call.
    bool IsParticipant(uint16_t id) const;
    std::string NameOf(uint16_t id) const;
    void SetMemberName(uint16_t id, std::string name);
    void SetHostName(std::string name);
    // Each member gets its roster; `firstTo` gets it before the others.
    void BroadcastRoster(uint16_t firstTo = kNoParticipant);
    // Asks `senderId`'s camera for a keyframe, for a member who lost an inter picture:
    // the host's own camera directly, a member's with a notice on its connection (a
    // member that does not know the notice sends one only when a roster adds someone,
    // and periodically).
    void RequestCameraKeyframe(uint16_t senderId) const;

    // To every member but the sender; false, sending nothing, when the sender is neither
    // the host nor a member (a guest whose meeting ended).
    bool RelayFrom(uint16_t senderId, const uint8_t* bytes, size_t length);
    // To the share-capable members but the sender, and only from the presenter;
    // false when the sender does not hold the slot.
    bool RelayShare(uint16_t senderId, const uint8_t* bytes, size_t length);
    void SendToAll(const uint8_t* bytes, size_t length);

    bool AnyRemoteMicOn() const;
    bool CallActive() const;
    // The meeting this machine hosts, which the local user starts and ends. Ending it
    // takes every guest of it out of the call at once and frees the presenter slot, so
    // none of them is in a meeting started later, however long its connection takes to
    // close; the members of ordinary calls stay.
    void StartMeeting();
    void EndMeeting();
    bool HostMeetingActive() const;
    size_t ParticipantCount() const;
    std::vector<RosterRow> Snapshot() const;

  private:
    struct Member {
        uint16_t id = 0;
        std::string name;
        bool mic = false;
        bool camera = false;
        bool cameraAllowed = false;
        bool cameraAskPending = false;
        bool shareCapable = false;
        bool meeting = false;
        MemberSend send;
    };
    struct Delivery {
        MemberSend send;
        std::vector<uint8_t> bytes;
    };

    Member* FindLocked(uint16_t id) REQUIRES(mutex_);
    const Member* FindLocked(uint16_t id) const REQUIRES(mutex_);
    uint16_t TakeIdLocked() REQUIRES(mutex_);
    std::vector<uint8_t> BuildRosterLocked(uint16_t recipientId) const REQUIRES(mutex_);
    void MirrorLocked() REQUIRES(mutex_);
    std::vector<MemberSend> SendersLocked(uint16_t exceptId, bool shareCapableOnly) const
        REQUIRES(mutex_);

    call::CallState& state_;
    call::CallMediaDecoder& decoder_;
    const std::function<void()> requestKeyframe_;

    // Taken before mutex_, held while a roster is built and sent.
    Mutex rosterSendMutex_ ACQUIRED_BEFORE(mutex_);
    mutable Mutex mutex_;
    bool meetingOn_ GUARDED_BY(mutex_) = false;
    std::vector<Member> members_ GUARDED_BY(mutex_);
    std::string hostName_ GUARDED_BY(mutex_) = "Host";
    bool hostMic_ GUARDED_BY(mutex_) = false;
    bool hostCamera_ GUARDED_BY(mutex_) = false;
    uint16_t nextId_ GUARDED_BY(mutex_) = 1;
    uint16_t presenter_ GUARDED_BY(mutex_) = kNoParticipant;
};

}  // namespace velmor::hostcall
