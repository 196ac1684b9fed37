/*
 * Keeps the host's call roster under one mutex: the members who joined, their devices, names and
 * camera permission, the presenter slot, and whether a meeting is on. Id 0 is the host, which is
 * never stored as a member. Every change the others must see ends in BroadcastRoster. It mirrors
 * the roster into the call state, drops the decoder streams of those who left, and sends each
 * member a roster encoded for that member. Send callbacks are copied out under the lock and called
 * only after it is released. A second mutex keeps the roster broadcasts in order.
 */
#include "media/call_registry.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/utf8_text.h"
#include "protocol/call_roster_message.h"
#include "protocol/notice_messages.h"

namespace velmor::hostcall {

namespace {

// The host takes one of the kMaxCallParticipants places, and members may fill the rest.
constexpr size_t kMaxMembers = kMaxCallParticipants - 1;

std::wstring Wide(const std::string& utf8) {
    return Utf8ToWideBounded(utf8.data(), utf8.size());
}

CallRosterEntry RosterEntry(uint16_t id, bool mic, bool camera, bool allowed,
                            const std::string& name) {
    CallRosterEntry entry;
    entry.participantId = id;
    entry.micOn = mic;
    entry.cameraOn = camera;
    entry.cameraAllowed = allowed;
    entry.SetName(name);
    return entry;
}

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

}  // namespace

CallRegistry::CallRegistry(call::CallState& state, call::CallMediaDecoder& decoder,
                           std::function<void()> requestKeyframe)
    : state_(state), decoder_(decoder), requestKeyframe_(std::move(requestKeyframe)) {}

CallRegistry::Member* CallRegistry::FindLocked(uint16_t id) {
    const auto it = std::find_if(members_.begin(), members_.end(),
                                 [id](const Member& member) { return member.id == id; });
    return it == members_.end() ? nullptr : &*it;
}

// Reuses the non-const search, which only reads the list.
const CallRegistry::Member* CallRegistry::FindLocked(uint16_t id) const {
    return const_cast<CallRegistry*>(this)->FindLocked(id);
}

// Every 16-bit value in turn, except 0 (the host), kNoParticipant (the presenter
// field's nobody) and ids members still hold after the counter wrapped.
uint16_t CallRegistry::TakeIdLocked() {
    // The loop ends because Join refuses a newcomer once members_ holds kMaxMembers, so unused ids
    // always remain.
    for (;;) {
        const uint16_t id = nextId_;
        nextId_ = static_cast<uint16_t>(nextId_ + 1);
        if (nextId_ == 0) {
            nextId_ = 1;
        }
        if (id != 0 && id != kNoParticipant && !FindLocked(id)) {
            return id;
        }
    }
}

uint16_t CallRegistry::Join(std::string name, MemberSend send, bool meeting) {
    uint16_t id = 0;
    {
        MutexLock lock(mutex_);
        // A meeting guest is refused while no meeting is on; other joiners are not checked against
        // the meeting.
        if (meeting && !meetingOn_) {
            Log()->info("[CALL] No meeting is on; refusing a meeting guest.");
            return 0;
        }
        // The check for a full party runs before an id is taken, so a refused join uses up no id.
        if (members_.size() >= kMaxMembers) {
            Log()->warn("[CALL] Party is full ({}); refusing another participant.",
                        kMaxCallParticipants);
            return 0;
        }
        id = TakeIdLocked();
        Member member;
        member.id = id;
        member.name = std::move(name);
        // Only meeting guests start with their camera allowed. Others must ask through
        // RequestCameraPermission and be let in with SetCameraAllowed.
        member.cameraAllowed = meeting;
        member.meeting = meeting;
        member.send = std::move(send);
        members_.push_back(std::move(member));
    }
    Log()->info("[CALL] Participant {} joined.", id);
    // The newcomer hears who is in the call before anything the others send in answer
    // to its arrival, their keyframes and the host's: a picture from someone not yet in
    // its roster is discarded, and the chain after that keyframe cannot be decoded.
    BroadcastRoster(id);
    // The host's keyframe is requested after the roster has gone out, for the reason given above.
    if (requestKeyframe_) {
        requestKeyframe_();
    }
    // Every running camera's next picture is one the newcomer can decode.
    std::vector<MemberSend> cameras;
    {
        // The send callbacks are copied under the lock and called after it is released, so a send
        // never runs while the mutex is held.
        MutexLock lock(mutex_);
        for (const Member& member : members_) {
            if (member.id != id && member.camera && member.send) {
                cameras.push_back(member.send);
            }
        }
    }
    // One notice is encoded once and sent to every member other than the newcomer whose camera is
    // on.
    const auto notice = EncodeNotice(NoticeCode::CameraKeyframe, 0);
    for (const MemberSend& send : cameras) {
        send(notice.data(), notice.size());
    }
    return id;
}

void CallRegistry::RequestCameraKeyframe(uint16_t senderId) const {
    // The host's keyframe comes from the callback rather than from a notice.
    if (senderId == 0) {
        if (requestKeyframe_) {
            requestKeyframe_();
        }
        return;
    }
    MemberSend send;
    {
        MutexLock lock(mutex_);
        if (const Member* member = FindLocked(senderId)) {
            send = member->send;
        }
    }
    // An unknown sender gets nothing.
    if (send) {
        const auto notice = EncodeNotice(NoticeCode::CameraKeyframe, 0);
        send(notice.data(), notice.size());
    }
}

void CallRegistry::Leave(uint16_t id) {
    bool hadPresenter = false;
    {
        MutexLock lock(mutex_);
        // The host and unknown ids are ignored, and no roster is broadcast for them.
        if (id == 0 || !FindLocked(id)) {
            return;
        }
        std::erase_if(members_, [id](const Member& member) { return member.id == id; });
        // Leaving frees the presenter slot only if the leaver held it.
        hadPresenter = presenter_ == id;
        if (hadPresenter) {
            presenter_ = kNoParticipant;
        }
    }
    Log()->info("[CALL] Participant {} left (had presenter: {}).", id, hadPresenter);
    BroadcastRoster();
}

void CallRegistry::StartMeeting() {
    MutexLock lock(mutex_);
    meetingOn_ = true;
}

void CallRegistry::EndMeeting() {
    size_t guests = 0;
    {
        MutexLock lock(mutex_);
        if (!meetingOn_) {
            return;
        }
        meetingOn_ = false;
        // Only meeting guests are removed. The presenter slot is freed even when the host or a
        // remaining member held it.
        guests = std::erase_if(members_, [](const Member& member) { return member.meeting; });
        presenter_ = kNoParticipant;
    }
    Log()->info("[CALL] Meeting ended; {} guest(s) left the call.", guests);
    BroadcastRoster();
}

bool CallRegistry::HostMeetingActive() const {
    MutexLock lock(mutex_);
    return meetingOn_;
}

void CallRegistry::SetDeviceState(uint16_t id, bool mic, bool camera) {
    // The host's state lives in its own fields, not in a member entry.
    if (id == 0) {
        SetHostDeviceState(mic, camera);
        return;
    }
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        // An unchanged state sends no roster.
        if (!member || (member->mic == mic && member->camera == camera)) {
            return;
        }
        member->mic = mic;
        member->camera = camera;
    }
    BroadcastRoster();
}

void CallRegistry::SetHostDeviceState(bool mic, bool camera) {
    {
        MutexLock lock(mutex_);
        if (hostMic_ == mic && hostCamera_ == camera) {
            return;
        }
        hostMic_ = mic;
        hostCamera_ = camera;
    }
    BroadcastRoster();
}

void CallRegistry::SetShareCapable(uint16_t id, bool capable) {
    MutexLock lock(mutex_);
    if (Member* member = FindLocked(id)) {
        member->shareCapable = capable;
    }
}

// The host may take the slot even while a member presents. A member may take it only when it is
// free or already theirs; an unknown id is refused.
bool CallRegistry::ClaimPresenter(uint16_t id) {
    {
        MutexLock lock(mutex_);
        if (id != 0) {
            if (!FindLocked(id) || (presenter_ != kNoParticipant && presenter_ != id)) {
                return false;
            }
        }
        presenter_ = id;
    }
    Log()->info("[CALL] Presenter slot claimed by participant {}.", id);
    BroadcastRoster();
    return true;
}

void CallRegistry::ReleasePresenter(uint16_t id) {
    {
        MutexLock lock(mutex_);
        // Only the holder can release the slot; passing kNoParticipant does nothing.
        if (presenter_ != id || id == kNoParticipant) {
            return;
        }
        presenter_ = kNoParticipant;
    }
    Log()->info("[CALL] Presenter slot released by participant {}.", id);
    BroadcastRoster();
}

uint16_t CallRegistry::PresenterId() const {
    MutexLock lock(mutex_);
    return presenter_;
}

void CallRegistry::SetHostPresenting(bool presenting) {
    if (presenting) {
        ClaimPresenter(0);
    } else {
        ReleasePresenter(0);
    }
}

bool CallRegistry::RequestCameraPermission(uint16_t id, bool wantsCamera) {
    MutexLock lock(mutex_);
    Member* member = id == 0 ? nullptr : FindLocked(id);
    if (!member) {
        return false;
    }
    // The call returns true only for a fresh ask. Withdrawing an ask, or asking again while
    // already allowed or still waiting, returns false, so the host is asked once per pending
    // request.
    if (!wantsCamera) {
        member->cameraAskPending = false;
        return false;
    }
    if (member->cameraAllowed || member->cameraAskPending) {
        return false;
    }
    member->cameraAskPending = true;
    return true;
}

void CallRegistry::SetCameraAllowed(uint16_t id, bool allowed) {
    {
        MutexLock lock(mutex_);
        Member* member = id == 0 ? nullptr : FindLocked(id);
        if (!member) {
            return;
        }
        // Any answer clears the pending ask, even one that changes nothing and so sends no roster.
        member->cameraAskPending = false;
        if (member->cameraAllowed == allowed) {
            return;
        }
        member->cameraAllowed = allowed;
    }
    Log()->info("[CALL] Camera for participant {} is now {}.", id, allowed ? "ALLOWED" : "BLOCKED");
    BroadcastRoster();
}

bool CallRegistry::IsParticipant(uint16_t id) const {
    // The host always counts as a participant.
    if (id == 0) {
        return true;
    }
    MutexLock lock(mutex_);
    return FindLocked(id) != nullptr;
}

bool CallRegistry::CameraAllowed(uint16_t id) const {
    // The host's camera is always allowed.
    if (id == 0) {
        return true;
    }
    MutexLock lock(mutex_);
    const Member* member = FindLocked(id);
    return member && member->cameraAllowed;
}

std::string CallRegistry::NameOf(uint16_t id) const {
    MutexLock lock(mutex_);
    const Member* member = id == 0 ? nullptr : FindLocked(id);
    return member ? member->name : std::string();
}

void CallRegistry::SetMemberName(uint16_t id, std::string name) {
    // An empty name is ignored and the old name is kept.
    if (id == 0 || name.empty()) {
        return;
    }
    {
        MutexLock lock(mutex_);
        Member* member = FindLocked(id);
        if (!member || member->name == name) {
            return;
        }
        member->name = std::move(name);
    }
    BroadcastRoster();
}

void CallRegistry::SetHostName(std::string name) {
    {
        MutexLock lock(mutex_);
        if (hostName_ == name) {
            return;
        }
        hostName_ = std::move(name);
    }
    BroadcastRoster();
}

void CallRegistry::MirrorLocked() {
    // The host is upserted as id 0 with the flag set to true, and members with false. The state's
    // presenter follows the slot.
    state_.UpsertParticipant(0, Wide(hostName_), true);
    state_.SetDeviceState(0, hostMic_, hostCamera_);
    state_.SetPresenter(presenter_);
    for (const Member& member : members_) {
        state_.UpsertParticipant(member.id, Wide(member.name), false);
        state_.SetDeviceState(member.id, member.mic, member.camera);
    }
    // State rows whose ids are no longer members are removed, and both of their decoder streams
    // are forgotten. This runs with the registry's mutex held, which follows the
    // registry-then-decoder lock order.
    for (const auto& row : state_.Participants()) {
        if (row.id != 0 && !FindLocked(row.id)) {
            state_.RemoveParticipant(row.id);
            decoder_.Forget(row.id);
            decoder_.ForgetShare(row.id);
        }
    }
}

std::vector<uint8_t> CallRegistry::BuildRosterLocked(uint16_t recipientId) const {
    std::vector<CallRosterEntry> entries;
    entries.reserve(members_.size() + 1);
    // The host comes first, with its camera always allowed; members follow in join order.
    entries.push_back(RosterEntry(0, hostMic_, hostCamera_, true, hostName_));
    for (const Member& member : members_) {
        entries.push_back(
            RosterEntry(member.id, member.mic, member.camera, member.cameraAllowed, member.name));
    }
    // The member count is capped at 15, so the roster always encodes.
    auto roster = EncodeCallRoster(recipientId, presenter_, entries);
    // An encoding failure yields an empty buffer.
    return roster ? std::move(*roster) : std::vector<uint8_t>();
}

void CallRegistry::BroadcastRoster(uint16_t firstTo) {
    // This lock is held while building and while sending, so two broadcasts never interleave and
    // every member receives rosters in the order the changes were made.
    MutexLock order(rosterSendMutex_);
    std::vector<Delivery> deliveries;
    {
        MutexLock lock(mutex_);
        MirrorLocked();
        for (const Member& member : members_) {
            if (member.send) {
                // Each roster is encoded with its recipient's own id.
                deliveries.push_back({member.send, BuildRosterLocked(member.id)});
                if (member.id == firstTo) {
                    // The swap puts the newcomer's delivery first. For example, deliveries A, B
                    // and then the newcomer C become C, B, A.
                    std::swap(deliveries.front(), deliveries.back());
                }
            }
        }
    }
    for (const Delivery& delivery : deliveries) {
        delivery.send(delivery.bytes.data(), delivery.bytes.size());
    }
}

std::vector<MemberSend> CallRegistry::SendersLocked(uint16_t exceptId,
                                                    bool shareCapableOnly) const {
    std::vector<MemberSend> senders;
    for (const Member& member : members_) {
        // Share relays go only to members who reported through SetShareCapable that they can take
        // a share.
        if (member.id != exceptId && member.send && (!shareCapableOnly || member.shareCapable)) {
            senders.push_back(member.send);
        }
    }
    return senders;
}

bool CallRegistry::RelayFrom(uint16_t senderId, const uint8_t* bytes, size_t length) {
    std::vector<MemberSend> senders;
    {
        MutexLock lock(mutex_);
        // The host may always relay, while an unknown member is refused.
        if (senderId != 0 && !FindLocked(senderId)) {
            return false;
        }
        // Empty input from a known sender counts as relayed with nothing sent. RelayShare refuses
        // empty input instead.
        if (!bytes || length == 0) {
            return true;
        }
        senders = SendersLocked(senderId, false);
    }
    for (const MemberSend& send : senders) {
        send(bytes, length);
    }
    return true;
}

bool CallRegistry::RelayShare(uint16_t senderId, const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) {
        return false;
    }
    std::vector<MemberSend> senders;
    {
        MutexLock lock(mutex_);
        // Only the presenter's share is relayed; when the host presents, it relays as id 0.
        if (presenter_ != senderId) {
            return false;
        }
        senders = SendersLocked(senderId, true);
    }
    for (const MemberSend& send : senders) {
        send(bytes, length);
    }
    return true;
}

void CallRegistry::SendToAll(const uint8_t* bytes, size_t length) {
    // The host reaches every member through the relay path as sender 0.
    RelayFrom(0, bytes, length);
}

bool CallRegistry::AnyRemoteMicOn() const {
    MutexLock lock(mutex_);
    // The host's own microphone is not counted here.
    return std::any_of(members_.begin(), members_.end(),
                       [](const Member& member) { return member.mic; });
}

bool CallRegistry::CallActive() const {
    MutexLock lock(mutex_);
    return !members_.empty();
}

size_t CallRegistry::ParticipantCount() const {
    MutexLock lock(mutex_);
    // One is added for the host, so the count is never 0.
    return members_.size() + 1;
}

std::vector<CallRegistry::RosterRow> CallRegistry::Snapshot() const {
    MutexLock lock(mutex_);
    std::vector<RosterRow> rows;
    // The host row comes first, with meeting false and the last flag true. Members follow in join
    // order, with that flag false.
    rows.push_back({0, hostName_, hostMic_, hostCamera_, false, true});
    for (const Member& member : members_) {
        rows.push_back({member.id, member.name, member.mic, member.camera, member.meeting, false});
    }
    return rows;
}

}  // namespace velmor::hostcall
