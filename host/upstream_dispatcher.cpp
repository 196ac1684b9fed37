/*
 * Runs the upstream half of a host connection: InputRecvLoop builds an UpstreamReader, which pulls
 * SessionMessages through a SessionStreamReader and sends each one, by verdict and header type, to
 * the capture pipeline, the remote-interaction queue, the clipboard receiver, the call membership
 * or the activity journal. The reader shares HostConnectionState with the rest of the connection.
 * It reads that state's running and meeting flags and sets its audio, cursor, tab and end flags.
 * Meeting guests are kept watch-only by MeetingDropGuard. Once the reader is gone, the loop
 * removes the viewer from the pipeline and lowers any privacy mode still on.
 */
#include "host/upstream_dispatcher.h"

#include <sys/socket.h>

#include <variant>

#include "base/logger.h"
#include "clipboard/oversized_copy.h"
#include "foundation/process_state.h"
#include "foundation/text.h"
#include "host/call_membership.h"
#include "host/files_refusal_report.h"
#include "host/meeting_admission.h"
#include "host/upstream_clipboard.h"
#include "platform/clock.h"
#include "platform/socket_backlog.h"
#include "protocol/identity_message.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"

namespace velmor {

namespace {

// The shortest gap between the watch-only log lines MeetingDropGuard writes, so a guest's flood of
// input gives at most one line per 5000 ms.
constexpr int64_t kMeetingDropLogIntervalMs = 5000;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

// One reader per connection, alive for the length of one InputRecvLoop call. It holds the
// per-connection counters and the clipboard, elevation and call helpers, all built from the shared
// context.
class UpstreamReader {
  public:
    // The clipboard receiver gets a refusal callback into this reader. The call membership gets
    // two closures over the socket: one shuts it down in both directions, and one reports the
    // bytes still unsent in its send queue, with 0 when that cannot be read.
    UpstreamReader(UpstreamContext& context, std::string peerName)
        : c_(context),
          state_(context.state),
          peerName_(std::move(peerName)),
          clipboard_(context.tag, context.socket, context.activity,
                     {context.applyClipboard, [this](uint8_t type) { RefuseClipboard(type); }}),
          call_(
              context.tag, context.state, context.sender,
              [socket = context.socket] { ::shutdown(socket, SHUT_RDWR); },
              [socket = context.socket] { return platform::UnsentSocketBytes(socket).value_or(0); },
              context.calls) {}

    // When the viewer introduced itself, the host's identity goes out before any read, and a
    // failed send ends the loop at once. After that, any failed read, end of stream or false from
    // Handle ends it.
    void Run(bool identityGiven) {
        if (identityGiven && !SendHostIdentity()) {
            return;
        }
        // Every read first checks the flags, and every byte that arrives proves the viewer
        // alive, even in the middle of a long message.
        SessionStreamReader reader(StreamReaderRole::kHost, [this](std::span<uint8_t> bytes) {
            if (!KeepReading() || !c_.read(bytes)) {
                return false;
            }
            state_.lastUpstreamMs = platform::SteadyNowMs();
            return true;
        });
        while (KeepReading()) {
            common::Result<SessionMessage> message = reader.ReadNext();
            if (!message || !Handle(*message)) {
                return;
            }
        }
    }

  private:
    // A connection already shut down still yields what the viewer sent before its end,
    // and then its end, without waiting: a viewer that says it ends the session and
    // closes at once is read to its word, however late this thread comes to it after a
    // send found the viewer gone and the session's end cleared the flag.
    bool KeepReading() const { return g_appRunning && (state_.running || c_.sender.Closed()); }

    // False when the session must end.
    bool Handle(const SessionMessage& message) {
        // A kEndSession verdict records the bad-message reason on the shared state before the
        // reader returns.
        if (message.verdict == MessageVerdict::kEndSession) {
            ReportEnd(message);
            state_.NoteEnd(HostSessionEnd::kBadMessage);
            return false;
        }
        // A skipped message is only reported; the connection stays open.
        if (message.verdict == MessageVerdict::kPayloadSkipped) {
            ReportSkipped(message);
            return true;
        }
        if (const auto* packet = std::get_if<InputPacket>(&message.header)) {
            return HandleInput(*packet, message.payload);
        }
        if (const auto* feedback = std::get_if<VideoFeedbackHeader>(&message.header)) {
            c_.stream.OnViewerVideoFeedback(Viewer(), *feedback);
            if (feedback->keyFrameRequested) {
                Log()->warn(
                    "{}: viewer requested video keyframe via video feedback (lastDecodedSeq={}).",
                    c_.tag, feedback->lastDecodedSequence);
            }
            return true;
        }
        if (const auto* digest = std::get_if<PlaneDigestWatermarkedHeader>(&message.header)) {
            c_.stream.OnViewerPlaneDigest(Viewer(), *digest, message.payload);
            return true;
        }
        if (const auto* identity = std::get_if<IdentityHeader>(&message.header)) {
            return HandleIdentity(*identity, message.payload);
        }
        if (const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header)) {
            // A guest's clipboard push is dropped before it reaches the clipboard, yet it still
            // counts as handled.
            if (!MeetingDropGuard("a clipboard push")) {
                clipboard_.OnChunk(*chunk, message.payload);
            }
            return true;
        }
        // A camera header that carries a share goes to the share path and any other to the camera
        // path. Call media and chat reach the call membership without the meeting guard.
        if (const auto* camera = std::get_if<CameraHeader>(&message.header)) {
            if (camera->IsShare()) {
                call_.OnShare(*camera, message.payload);
            } else {
                call_.OnCamera(*camera, message.payload);
            }
        } else if (const auto* voice = std::get_if<AudioHeader>(&message.header)) {
            call_.OnVoice(*voice, message.payload);
        } else if (const auto* chat = std::get_if<ChatHeader>(&message.header)) {
            call_.OnChat(*chat, message.payload);
        }
        // Legacy digests mean nothing here.
        return true;
    }

    // Only logs. Plane digests of either form are logged with the row count they claim. A message
    // with the clipboard magic is never logged here.
    void ReportEnd(const SessionMessage& message) {
        if (const auto* digest = std::get_if<PlaneDigestWatermarkedHeader>(&message.header)) {
            Log()->warn("{}: plane digest claims {} rows (cap {}) - closing.", c_.tag,
                        digest->rowBytes, kMaxPlaneDigestRows);
        } else if (const auto* legacy = std::get_if<LegacyPlaneDigestHeader>(&message.header)) {
            Log()->warn("{}: legacy plane digest claims {} rows (cap {}) - closing.", c_.tag,
                        legacy->rowBytes, kMaxPlaneDigestRows);
        } else if (message.magic != kMagicClipboard && message.problem) {
            Log()->warn("{}: {} - closing.", c_.tag, message.problem->message);
        }
    }

    // A skipped input packet is the oversized-clipboard case: its pointerOrValue carries the
    // declared size, and the clipboard receiver's current transfer is abandoned.
    void ReportSkipped(const SessionMessage& message) {
        if (const auto* identity = std::get_if<IdentityHeader>(&message.header)) {
            Log()->warn("{}: identity claims {}+{} bytes - ignoring it.", c_.tag,
                        identity->nameLength, identity->organisationLength);
        } else if (const auto* packet = std::get_if<InputPacket>(&message.header)) {
            Log()->warn("[CLIPBOARD] {} declared a {}-byte clipboard - draining and ignoring.",
                        c_.tag, packet->pointerOrValue);
            clipboard_.Abandon();
        }
    }

    // A msg that is not a control code is plain input and takes the remote-input path. Every
    // control case returns true, and HandleElevation also returns only true, so no input packet
    // ends the session.
    bool HandleInput(const InputPacket& packet, const std::vector<uint8_t>& trailing) {
        if (!IsInputControlCode(packet.msg)) {
            QueueRemoteInput(packet);
            return true;
        }
        switch (static_cast<InputControlCode>(packet.msg)) {
            case InputControlCode::StreamProfile:
                if (!MeetingDropGuard("a stream profile request")) {
                    SetStreamProfile(packet.flags);
                }
                return true;
            case InputControlCode::FrameAck:
                // Acknowledgements pass on even from meeting guests. Only a connection that holds
                // telemetry ownership, including ownership just taken inside OnViewerAck, wakes
                // those waiting on heardFromViewer.
                c_.stream.OnViewerAck(state_.telemetryOwner, packet.pointerOrValue);
                if (state_.telemetryOwner)
                    state_.heardFromViewer.Notify();
                return true;
            case InputControlCode::ClipboardChunk:
                // For a guest, the partial transfer is abandoned as well as the chunk dropped.
                // MeetingDropGuard is called here only for its rate-limited log line, since its
                // result is known to be true.
                if (state_.meeting) {
                    clipboard_.Abandon();
                    MeetingDropGuard("clipboard data");
                } else {
                    clipboard_.OnInputChunk(packet, trailing);
                }
                return true;
            case InputControlCode::NoReferenceFrame:
                // pointerOrValue is the last frame the viewer holds intact, and the pipeline
                // resends from there.
                c_.stream.RequestKeyframe(packet.pointerOrValue);
                Log()->warn(
                    "{}: viewer reported no reference frame - forcing a keyframe (it holds "
                    "frames through #{:05d}).",
                    c_.tag, packet.pointerOrValue);
                return true;
            case InputControlCode::Action:
                if (!MeetingDropGuard("an action command")) {
                    Queue(RemoteCommandKind::kActionCommand, packet);
                }
                return true;
            case InputControlCode::TabVisibility:
                SetTabVisible(packet.value != 0);
                return true;
            case InputControlCode::AudioChannel:
                // exchange returns the old flag, so the log line appears only on a real change and
                // a repeated ON stays silent.
                if (state_.audioOn.exchange(packet.value != 0) != (packet.value != 0)) {
                    Log()->info("{}: viewer turned audio {}.", c_.tag, OnOff(packet.value != 0));
                }
                return true;
            case InputControlCode::CursorChannel:
                // The pipeline is told only when the flag actually flips.
                if (state_.cursorOn.exchange(packet.value != 0) != (packet.value != 0)) {
                    Log()->info("{}: viewer turned the cursor-shape channel {}.", c_.tag,
                                OnOff(packet.value != 0));
                    c_.stream.SetCursorChannelActive(packet.value != 0);
                }
                return true;
            case InputControlCode::PrivacyMode:
                if (!MeetingDropGuard("a privacy mode request")) {
                    // The on/off byte is the first trailing byte; an empty trailer counts as off.
                    SetPrivacyMode(!trailing.empty() && trailing[0] != 0);
                }
                return true;
            case InputControlCode::Elevation:
                return HandleElevation();
            case InputControlCode::MeetingDeclare:
                // Declaring a meeting is not behind the meeting guard.
                AdmitMeetingGuest(c_, call_, peerName_);
                return true;
            case InputControlCode::SessionEnding:
                // This only marks the end as deliberate. Reading goes on until the stream closes
                // or the flags clear.
                state_.viewerEnded = true;
                Log()->info("{}: viewer closed the session deliberately (reason {}).", c_.tag,
                            packet.value);
                c_.activity.Append(
                    "[-] " + (peerName_.empty() ? std::string("The remote user") : peerName_) +
                    " closed the session.");
                return true;
            case InputControlCode::VideoCodecCaps: {
                // Bit 0x10 marks HEVC, and the codec passed on is 4 for HEVC and 1 for H.264. So a
                // value of 0x11 gives 4 and a value of 0x01 gives 1.
                const bool hevc = (packet.value & 0x10) != 0;
                c_.stream.SetVideoCodec(Viewer(), hevc ? 4 : 1);
                ++c_.streamState.videoCodecHandshakeSeq;
                state_.heardFromViewer.Notify();
                Log()->info("{}: viewer decodes {} video; host codec preference updated.", c_.tag,
                            hevc ? "H.265/HEVC" : "H.264");
                // A viewer that keeps the clipboard through a cut said so before.
                NoteClipboardCatchUp(false, 0);
                return true;
            }
            case InputControlCode::ClipboardCatchUp:
                Log()->info("{}: viewer keeps the clipboard through a cut.", c_.tag);
                // The packet value is passed on as the viewer's mark of the last copy it read.
                NoteClipboardCatchUp(true, static_cast<uint32_t>(packet.value));
                return true;
            case InputControlCode::ClipboardReceived:
                if (c_.clipboardReceived) {
                    c_.clipboardReceived(static_cast<uint32_t>(packet.value));
                }
                return true;
            case InputControlCode::ZstdStreams:
                // exchange(true) makes the switch one-way and logs it once; later declarations
                // change nothing.
                if (!c_.streamState.zstdEnabled.exchange(true)) {
                    Log()->info(
                        "{}: viewer decodes zstd streams - frame payloads switch from LZ4 blocks "
                        "to "
                        "a continuous stream.",
                        c_.tag);
                }
                return true;
            case InputControlCode::CallDeviceState:
                call_.OnDeviceState(packet, peerName_);
                return true;
            case InputControlCode::CameraPermission:
                call_.OnCameraPermission(packet.value != 0);
                return true;
            case InputControlCode::PresenterSlot:
                call_.OnPresenterSlot(packet.value != 0);
                return true;
            case InputControlCode::CameraKeyframe:
                call_.OnCameraKeyframeRequest(packet.value);
                return true;
            case InputControlCode::ChatEchoes:
                call_.OnChatEchoes();
                return true;
            case InputControlCode::FilesRefused:
                Log()->warn("{}: viewer refused the files copied here (reason {}).", c_.tag,
                            packet.value);
                c_.activity.Append(
                    FilesRefusedThereLine(static_cast<uint32_t>(packet.value), ViewerName()));
                return true;
            case InputControlCode::ClipboardRefused:
                Log()->warn("{}: a copy over the clipboard's bound did not travel (value {}).",
                            c_.tag, packet.value);
                c_.activity.Append(
                    CopyRefusedThereLine(static_cast<uint32_t>(packet.value), ViewerName()));
                return true;
            case InputControlCode::KeyboardLocks:
                // Goes with the keys, so the keys after it type under the locks it sets.
                QueueRemoteInput(packet);
                return true;
        }
        return true;
    }

    // Guests stop before the timestamp. A mirror viewer still stamps lastViewerInputMs even though
    // its input is not injected.
    void QueueRemoteInput(const InputPacket& packet) {
        if (MeetingDropGuard("remote input")) {
            return;
        }
        c_.streamState.lastViewerInputMs = platform::SteadyNowMs();
        if (!c_.fromThisMachine) {
            Queue(RemoteCommandKind::kRemoteInput, packet);
        }
    }

    // commandSeq_ numbers this connection's queued commands from 1 in arrival order; Viewer() tags
    // each one with the socket.
    void Queue(RemoteCommandKind kind, const InputPacket& packet) {
        RemoteCommand command;
        command.seq = ++commandSeq_;
        command.kind = kind;
        command.viewer = Viewer();
        command.packet = packet;
        c_.interactions.Push(std::move(command));
    }

    void NoteClipboardCatchUp(bool catchesUp, uint32_t lastRead) {
        if (c_.clipboardCatchUp) {
            c_.clipboardCatchUp(catchesUp, lastRead);
        }
    }

    void RefuseClipboard(uint8_t type) {
        c_.activity.Append(CopyRefusedHereLine(type, ViewerName()));
        c_.sender.Send(
            EncodeNotice(NoticeCode::ClipboardRefused, ClipboardRefusalValue(type, true)));
    }

    void SetStreamProfile(uint32_t flags) {
        // flags carries profile + 1, so flags 1 to 4 give profiles 0 to 3, and flags 0 becomes -1
        // and is refused. Widening to int64 first keeps a large flags from wrapping into range:
        // 4294967295 gives 4294967294, which is refused.
        const int64_t profile = static_cast<int64_t>(flags) - 1;
        if (profile < 0 || profile > 3) {
            Log()->warn("{}: ignoring invalid streaming profile request flags={}.", c_.tag, flags);
            return;
        }
        const int32_t previous = c_.streamState.profile.exchange(static_cast<int32_t>(profile));
        ++c_.streamState.profileHandshakeSeq;
        state_.heardFromViewer.Notify();
        Log()->info("{}: viewer requested streaming profile {} ({} -> {}).", c_.tag, profile,
                    previous, profile);
    }

    void SetTabVisible(bool visible) {
        // Only a change acts. Becoming visible forces a keyframe with kNoFrameIntact as the intact
        // mark.
        if (state_.tabVisible.exchange(visible) == visible) {
            return;
        }
        if (visible) {
            c_.stream.RequestKeyframe(kNoFrameIntact);
            Log()->info("{}: viewer tab activated - full-rate stream resumed.", c_.tag);
        } else {
            Log()->info("{}: viewer tab backgrounded - trickling at ~1 FPS.", c_.tag);
        }
    }

    void SetPrivacyMode(bool on) {
        Log()->info("{}: Privacy Mode requested ({}).", c_.tag, on);
        // When Enable fails, only the host logs it; the viewer is sent nothing.
        if (!on) {
            c_.privacy.Disable();
        } else if (!c_.privacy.Enable()) {
            Log()->warn("{}: Privacy Mode could not be enabled - see [PRIVACY] above.", c_.tag);
        }
    }

    bool HandleElevation() {
        if (MeetingDropGuard("an elevation request")) {
            return true;
        }
        // Start returning false means an earlier question is still open, and this request is then
        // dropped. The callback tells the viewer only of a refusal. With an empty peer name the
        // question starts "The remote user (tag)".
        const bool asked = elevation_.Start(
            "The remote user " + (peerName_.empty() ? std::string() : peerName_ + " ") + "(" +
                c_.tag + ") asks to run this session with ADMINISTRATOR rights.",
            c_.askElevation, [this](bool allowed) {
                if (!allowed) {
                    Log()->info("{}: elevation declined by the local user.", c_.tag);
                    c_.sender.Send(EncodeNotice(NoticeCode::ElevationDeclined, 0));
                }
            });
        if (asked) {
            Log()->info("{}: Viewer requested elevation.", c_.tag);
        } else {
            Log()->info("{}: elevation request ignored - the local user is still being asked.",
                        c_.tag);
        }
        return true;
    }

    bool HandleIdentity(const IdentityHeader& header, const std::vector<uint8_t>& payload) {
        // The name is the first nameLength bytes of the payload and the organisation is the rest.
        // Both pass through LoggableText before use.
        const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
        const std::string name = LoggableText(bytes.substr(0, header.nameLength));
        const std::string organisation = LoggableText(bytes.substr(header.nameLength));
        // An identity without a name changes nothing and draws no identity from the host.
        if (name.empty()) {
            return true;
        }
        peerName_ = PeerDisplayName(name, organisation);
        Log()->info("{}: connected as \"{}\".", c_.tag, peerName_);
        call_.OnRenamed(peerName_);
        // A second identity renames the viewer but gets no second reply, because SendHostIdentity
        // returns true without sending once it has sent.
        return SendHostIdentity();
    }

    // Sends this host's identity the first time; true when it went out now or before.
    bool SendHostIdentity() {
        if (identitySent_) {
            return true;
        }
        // The flag is set before the send, so a failed send is never retried. The false it returns
        // ends Run or the session. Without a hostIdentity callback, the default fields go out.
        identitySent_ = true;
        const HostIdentityText identity = c_.hostIdentity ? c_.hostIdentity() : HostIdentityText{};
        const auto message =
            EncodeIdentityMessage(identity.name, identity.organisation, identity.deviceId);
        return message && c_.sender.Send(*message);
    }

    // Meeting guests only watch: true (drop) for them, with a log line at most every 5 s.
    bool MeetingDropGuard(const char* what) {
        if (!state_.meeting) {
            return false;
        }
        const int64_t now = platform::SteadyNowMs();
        // -1 means nothing has been logged yet, so the first drop logs. After a log at t, drops at
        // t+3000 ms stay silent and one at t+5000 ms logs again.
        if (lastMeetingDropLogMs_ < 0 || now - lastMeetingDropLogMs_ >= kMeetingDropLogIntervalMs) {
            lastMeetingDropLogMs_ = now;
            Log()->info("{}: dropped {} - meeting connections are watch-only.", c_.tag, what);
        }
        return true;
    }

    // The socket number identifies the viewer, and it is the same value InputRecvLoop passes to
    // RemoveViewer.
    uint64_t Viewer() const { return static_cast<uint64_t>(c_.socket); }
    // The viewer as the person here knows it.
    std::string ViewerName() const { return peerName_.empty() ? c_.tag : peerName_; }

    UpstreamContext& c_;
    HostConnectionState& state_;
    // Starts as the authorised name; an identity message replaces it with the display name built
    // from that message.
    std::string peerName_;
    bool identitySent_ = false;
    uint64_t commandSeq_ = 0;
    int64_t lastMeetingDropLogMs_ = -1;
    UpstreamClipboard clipboard_;
    // A question still open is withdrawn, and its thread joined, when the reader goes.
    ElevationQuestion elevation_;
    // Declared last: leaving the call is the reader's last step.
    CallMembership call_;
};

}  // namespace

void InputRecvLoop(UpstreamContext& context, std::string peerName, bool identityGiven) {
    // The temporary reader is destroyed at the end of this statement, so its clipboard, elevation
    // question and call membership are torn down before the pipeline cleanup below.
    UpstreamReader(context, std::move(peerName)).Run(identityGiven);
    // The reader may have recorded video state for this viewer after the sender's
    // teardown removed it; nothing of a departed viewer may linger in the pipeline.
    context.stream.RemoveViewer(static_cast<uint64_t>(context.socket));
    // Privacy mode still active when this connection ends is disabled here, whichever way the
    // session ended.
    if (context.privacy.Active()) {
        Log()->warn("{}: connection ended with Privacy Mode on - lowering the overlay.",
                    context.tag);
        context.privacy.Disable();
    }
}

}  // namespace velmor
