/*
 * Routes each message the session's reader delivers to a handler for its header type, and turns
 * host notices into log lines, activity entries, session fields and sink calls. Handle dispatches
 * accepted messages on the header variant's alternative. Refused ones go to HandleRefused, whose
 * false result for anything but a skipped payload is the only false Handle returns. State is
 * shared with the session (session_), the viewer service (activity, calls, log rates), and
 * optional sink callbacks, each tested before use. Per handler it keeps the last roster's ids, the
 * behind_ flag with skippedCameras_ (which gate audio and camera pictures), and the last
 * screen-unreadable reason.
 */
#include "viewer/viewer_message_handlers.h"

#include <optional>
#include <string>
#include <utility>

#include "base/logger.h"
#include "clipboard/oversized_copy.h"
#include "clipboard/received_files_bounds.h"
#include "foundation/device_identity.h"
#include "foundation/utf8_text.h"
#include "media/audio/players_in_use.h"
#include "media/call_roster_apply.h"
#include "media/vp8_stream_info.h"
#include "protocol/notice_messages.h"
#include "protocol/screen_choice.h"
#include "viewer/viewer_call_chat.h"
#include "viewer/viewer_service.h"

namespace velmor {

namespace {

// A failure is logged on the first one and on every hundredth after that.
constexpr uint32_t kPictureFailureLogEvery = 100;

// Returns null when the header holds another alternative, so it serves both for dispatch and for
// logging.
template <typename T>
const T* HeaderAs(const SessionMessage& message) {
    return std::get_if<T>(&message.header);
}

}  // namespace

ViewerMessageHandlers::ViewerMessageHandlers(ViewerService& viewer,
                                             std::shared_ptr<ViewerSession> session,
                                             ViewerMessageSinks sinks)
    : viewer_(viewer), session_(std::move(session)), sinks_(std::move(sinks)) {}

// Header types matched by no branch are read and dropped, and still return true.
bool ViewerMessageHandlers::Handle(SessionMessage& message) {
    if (message.verdict != MessageVerdict::kAccepted)
        return HandleRefused(message);
    // Only the clipboard and cursor branches move message.payload, and no later branch reads it,
    // so the moved-from vector is never used.
    const auto& payload = message.payload;
    if (const auto* frame = HeaderAs<FrameHeader>(message)) {
        HandleTileFrame(*frame, payload);
    } else if (const auto* notice = HeaderAs<NoticeMessage>(message)) {
        HandleNotice(*notice);
    } else if (const auto* identity = HeaderAs<IdentityHeader>(message)) {
        HandleIdentity(*identity, payload);
    } else if (const auto* chunk = HeaderAs<ClipboardChunkHeader>(message)) {
        // HandleClipboard always returns true; refusals are reported to the host instead.
        return HandleClipboard(*chunk, std::move(message.payload));
    } else if (const auto* roster = HeaderAs<CallRosterHeader>(message)) {
        HandleRoster(*roster, payload);
    } else if (HeaderAs<CursorHeader>(message)) {
        // Empty cursor packets are not forwarded.
        if (!payload.empty() && sinks_.cursorPacket)
            sinks_.cursorPacket(std::move(message.payload));
    } else if (const auto* audio = HeaderAs<AudioHeader>(message)) {
        HandleAudio(*audio, payload);
    } else if (const auto* picture = HeaderAs<CameraHeader>(message)) {
        HandleCallPicture(*picture, payload);
    } else if (const auto* chat = HeaderAs<ChatHeader>(message)) {
        HandleChat(*chat, payload);
    } else if (const auto* config = HeaderAs<VideoConfigHeader>(message)) {
        if (sinks_.videoConfig)
            sinks_.videoConfig(*config, payload);
    } else if (const auto* video = HeaderAs<VideoFrameHeader>(message)) {
        if (sinks_.videoFrame)
            sinks_.videoFrame(*video, payload);
    } else if (HeaderAs<KeepAlive>(message)) {
        if (sinks_.keepAlive)
            sinks_.keepAlive();
    }
    // The host's video feedback needs nothing more here: it was read whole.
    return true;
}

// A skipped payload keeps the session: only an oversized identity is logged, and true is returned.
// Every other refusal logs by header type and returns false.
bool ViewerMessageHandlers::HandleRefused(const SessionMessage& message) {
    auto log = common::Logger::GetCoreLogger();
    if (message.verdict == MessageVerdict::kPayloadSkipped) {
        if (const auto* identity = HeaderAs<IdentityHeader>(message)) {
            log->warn("[IDENTITY] Host identity claims {}+{} bytes - ignoring it.",
                      identity->nameLength, identity->organisationLength);
        }
        return true;
    }
    if (const auto* frame = HeaderAs<FrameHeader>(message)) {
        log->warn("[CLIENT] Bogus frame payload length {} - ending the session.", frame->wireSize);
    } else if (const auto* cursor = HeaderAs<CursorHeader>(message)) {
        log->warn("[CLIENT] Bogus cursor payload length {} - ending the session.",
                  cursor->packetLength);
    } else if (const auto* audio = HeaderAs<AudioHeader>(message)) {
        log->warn("[AUDIO] Bogus payload length {} - ending the session.", audio->payloadLength);
    } else if (const auto* roster = HeaderAs<CallRosterHeader>(message)) {
        log->warn("[CALL] Roster claims {} participants - dropping.", roster->count);
    } else if (const auto* camera = HeaderAs<CameraHeader>(message)) {
        log->warn("[CALL] Bogus {} payload length {} - ending the session.",
                  camera->IsShare() ? "share" : "camera", camera->payloadLength);
    } else if (const auto* video = HeaderAs<VideoFrameHeader>(message)) {
        log->error("[VIDEO] Bogus video payload length {} - closing.", video->accessUnitLength);
    } else if (HeaderAs<ClipboardChunkHeader>(message) == nullptr) {
        log->error(
            "[CLIENT] Unexpected magic 0x{:08X} - the stream is out of step; closing the "
            "session.",
            message.magic);
        viewer_.Activity().Append("[!] The connection lost sync and was closed.");
    }
    return false;
}

// The acknowledgement carries the frame sequence and is sent whether or not a tile sink is set.
void ViewerMessageHandlers::HandleTileFrame(const FrameHeader& header,
                                            std::span<const uint8_t> payload) {
    if (sinks_.tileFrame)
        sinks_.tileFrame(header, payload);
    InputPacket ack;
    ack.msg = static_cast<uint32_t>(InputControlCode::FrameAck);
    ack.pointerOrValue = header.frameSequence;
    session_->SendPacket(ack);
}

namespace {

// Action numbers of the session menu's commands (the a of an Action packet).
constexpr uint32_t kActionOpenTaskManager = 1;
// Actions 1 and 6 have their own lines; any other number gets the generic one.
constexpr uint32_t kActionTypeClipboard = 6;

// Says which action the host could not carry out.
std::string ActionNotDoneLine(uint32_t action) {
    switch (action) {
        case kActionOpenTaskManager:
            return "[!] The host has no system monitor to open: none of its desktop's "
                   "applications is in the System and Monitor categories (a console one, such "
                   "as htop, also needs x-terminal-emulator or xterm there).";
        case kActionTypeClipboard:
            return "[!] Nothing was typed on the host: the text did not reach its clipboard.";
        default:
            return "[!] The host did not carry out that action: it has nothing to do it with.";
    }
}

// Why the host's picture stays black, as the person here reads it on the session's tab
// and in the activity.
std::string ScreenUnreadableText(uint32_t reason, const std::string& who) {
    // kDepth gets the colour-depth text; any other nonzero reason gets the display text.
    const std::string why =
        reason == static_cast<uint32_t>(ScreenUnreadable::kDepth)
            ? "its X screen has a colour depth that cannot be captured (only depth-24 and "
              "depth-32 screens can be)"
            : "Velmor Remote there reaches no X display it can read (a Wayland session, or "
              "DISPLAY naming another X server)";
    return "The screen of " + who + " cannot be read, so no picture comes: " + why + ".";
}

}  // namespace

// A repeat of the current reason is ignored, so the activity line appears once per change. Reason
// 0 means readable again and is only logged.
void ViewerMessageHandlers::HandleScreenUnreadable(uint32_t reason) {
    if (reason == screenUnreadable_)
        return;
    screenUnreadable_ = reason;
    if (reason == 0) {
        // The pictures that follow say it: nothing is said here.
        common::Logger::GetCoreLogger()->info("[SESSION] The host can read its display again.");
        return;
    }
    common::Logger::GetCoreLogger()->warn("[SESSION] The host cannot read its display (reason {}).",
                                          reason);
    const std::string text = ScreenUnreadableText(reason, ViewerSessionLabel(*session_));
    viewer_.Activity().Append("[!] " + text);
    if (sinks_.hostScreenUnreadable)
        sinks_.hostScreenUnreadable(text);
}

// Returns true once it has handled a clipboard-related code. false lets HandleNotice go on to its
// remaining checks.
bool ViewerMessageHandlers::HandleClipboardNotice(const NoticeMessage& notice) {
    switch (static_cast<NoticeCode>(notice.code)) {
        case NoticeCode::FilesRefused:
            common::Logger::GetCoreLogger()->warn(
                "[CLIPBOARD] The host refused the files copied here (reason {}).", notice.value);
            viewer_.Activity().Append(
                FilesRefusedThereLine(notice.value, ViewerSessionLabel(*session_)));
            return true;
        case NoticeCode::ClipboardRefused:
            common::Logger::GetCoreLogger()->warn(
                "[CLIPBOARD] A copy over the clipboard's bound did not travel (value {}).",
                notice.value);
            viewer_.Activity().Append(
                CopyRefusedThereLine(notice.value, ViewerSessionLabel(*session_)));
            return true;
        case NoticeCode::ClipboardCatchUp:
            common::Logger::GetCoreLogger()->info(
                "[CLIPBOARD] The host keeps the clipboard through a cut.");
            if (sinks_.clipboardCatchUp)
                sinks_.clipboardCatchUp(true, notice.value);
            return true;
        case NoticeCode::HostBuild:
            // A host that keeps the clipboard through a cut said so before.
            if (sinks_.clipboardCatchUp)
                sinks_.clipboardCatchUp(false, 0);
            return true;
        case NoticeCode::ClipboardReceived:
            if (sinks_.clipboardReceived)
                sinks_.clipboardReceived(notice.value);
            return true;
        default:
            return false;
    }
}

// Each code is checked in turn and returns once handled. Codes that match none, SessionEnding
// aside, are ignored.
void ViewerMessageHandlers::HandleNotice(const NoticeMessage& notice) {
    if (notice.code == static_cast<uint32_t>(NoticeCode::ChatEchoes)) {
        session_->hostEchoesChat = true;
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::ElevationDeclined)) {
        // The request went out with no answer of its own: the user hears of the refusal.
        const std::string line =
            "The person at " + ViewerSessionLabel(*session_) + " declined the elevation request.";
        viewer_.Activity().Append("[!] " + line);
        viewer_.PostStatusLine(line, /*error=*/true, /*success=*/false);
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::HostScreens)) {
        // The log counts screens from 1: shown 0 reads as screen 1, and kAllScreens reads as all
        // of them.
        const HostScreens screens = DecodeHostScreens(notice.value);
        session_->hostScreenCount = screens.count;
        session_->monitorIndex = screens.shown;
        common::Logger::GetCoreLogger()->info(
            "[SESSION] Host has {} screen(s); showing {}.", screens.count,
            screens.shown == kAllScreens ? std::string("all of them")
                                         : "screen " + std::to_string(screens.shown + 1));
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::HostScreenSize)) {
        // The packed value is stored before it is decoded for the log. The sink takes no
        // arguments, so it has to read the session's field.
        session_->hostScreenSize = notice.value;
        const HostScreenSize size = DecodeHostScreenSize(notice.value);
        common::Logger::GetCoreLogger()->info("[SESSION] The host's shown screen is {}x{}.",
                                              size.width, size.height);
        if (sinks_.hostScreenSize)
            sinks_.hostScreenSize();
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::HostScreenUnreadable)) {
        HandleScreenUnreadable(notice.value);
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::CameraKeyframe)) {
        viewer_.Calls().cameraBroadcaster.RequestKeyframe();
        return;
    }
    if (notice.code == static_cast<uint32_t>(NoticeCode::ActionNotDone)) {
        common::Logger::GetCoreLogger()->warn("[SESSION] The host did not carry out action {}.",
                                              notice.value);
        viewer_.Activity().Append(ActionNotDoneLine(notice.value));
        return;
    }
    if (HandleClipboardNotice(notice))
        return;
    if (notice.code == static_cast<uint32_t>(NoticeCode::HostSound)) {
        const std::string who = ViewerSessionLabel(*session_);
        common::Logger::GetCoreLogger()->info("[AUDIO] {} says its sound is {}.", who,
                                              notice.value == 0 ? "off" : "on again");
        viewer_.Activity().Append(
            notice.value == 0
                ? "[!] No sound from " + who +
                      ": no sound server answers there. Its sound comes back when one does."
                : "[+] Sound from " + who + " is on again.");
        return;
    }
    if (notice.code != static_cast<uint32_t>(NoticeCode::SessionEnding))
        return;
    // The reason is stored before the flag is set.
    session_->endingReason = notice.value;
    session_->remoteEnding = true;
    common::Logger::GetCoreLogger()->info(
        "[SESSION] Remote is ending this session on purpose (reason {}).", notice.value);
}

// The device id is taken once: only if it is nonzero, none is recorded yet, and its checksum
// holds. The name and organisation are read independently of it.
void ViewerMessageHandlers::HandleIdentity(const IdentityHeader& header,
                                           std::span<const uint8_t> payload) {
    // Only a well-formed ID counts: it names a saved device, nothing more.
    if (header.deviceId != 0 && session_->hostDeviceId.load() == 0 &&
        identity::DeviceIdentityManager::ValidateChecksum(header.deviceId)) {
        session_->hostDeviceId = header.deviceId;
        viewer_.NotifyHostIdentified(session_);
    }
    const auto* bytes = reinterpret_cast<const char*>(payload.data());
    std::string name = Utf8Bounded(bytes, header.nameLength);
    // With an empty name no identity is set and nothing is announced, though the device id may
    // already have been recorded.
    if (name.empty())
        return;
    // The organisation follows the name directly, at an offset of nameLength bytes.
    std::string organisation = Utf8Bounded(bytes + header.nameLength, header.organisationLength);
    session_->SetPeerIdentity(std::move(name), std::move(organisation));
    viewer_.Activity().Append("[*] Connected to " + session_->PeerLabel() + ".");
    viewer_.NotifySessionsChanged();
}

bool ViewerMessageHandlers::HandleClipboard(const ClipboardChunkHeader& header,
                                            std::vector<uint8_t> chunk) {
    // clipboard_ gathers chunks. A finished copy goes to the sink; a refusal is told both to the
    // user here and to the host.
    auto outcome = clipboard_.Accept(header, std::move(chunk));
    if (outcome.completed && sinks_.clipboard)
        sinks_.clipboard(std::move(*outcome.completed));
    if (outcome.refused) {
        viewer_.Activity().Append(
            CopyRefusedHereLine(*outcome.refused, ViewerSessionLabel(*session_)));
        InputPacket refused;
        refused.msg = static_cast<uint32_t>(InputControlCode::ClipboardRefused);
        refused.value = ClipboardRefusalValue(*outcome.refused, true);
        session_->SendPacket(refused);
    }
    return true;
}

// The exchange stores yourId from every roster and returns the old id. The joined line therefore
// appears only when the id goes from 0 to nonzero in a meeting: old 0, new 7 logs; old 7, new 7
// does not.
void ViewerMessageHandlers::HandleRoster(const CallRosterHeader& header,
                                         std::span<const uint8_t> rows) {
    // A meeting guest is in the meeting once the host lists it, not when it asked to be:
    // a host that hosts no meeting turns it away instead.
    if (session_->participantId.exchange(header.yourId) == 0 && header.yourId != 0 &&
        session_->meeting.load()) {
        common::Logger::GetCoreLogger()->info("[CONNECT] In the meeting as participant {}.",
                                              header.yourId);
        viewer_.Activity().Append("[+] Joined the meeting.");
    }
    const auto entries = ParseCallRosterEntries(rows);
    // Malformed rows return before rosterIds_ is rebuilt, so the previous set stays while
    // participantId has already moved.
    if (!entries)
        return;
    // A newcomer decodes this viewer's camera only from a keyframe: send one at once
    // rather than at the next periodic one.
    if (!call::ApplyRoster(header, *entries, session_->callState, session_->callDecoder).empty())
        viewer_.Calls().cameraBroadcaster.RequestKeyframe();
    // The set is rebuilt whole from each roster; it decides whose audio and camera pictures are
    // taken.
    rosterIds_.clear();
    for (const auto& entry : *entries) {
        rosterIds_.insert(entry.participantId);
        if (entry.participantId == header.yourId)
            session_->cameraAllowed = entry.cameraAllowed;
    }
}

// Acts only on a change. On catching up, each camera skipped while behind is asked for a keyframe,
// with its sender id as the value.
void ViewerMessageHandlers::SetBehind(bool behind) {
    if (behind == behind_)
        return;
    behind_ = behind;
    if (sinks_.catchingUp)
        sinks_.catchingUp(behind);
    if (behind)
        return;
    for (const uint16_t senderId : skippedCameras_.TakeSkipped()) {
        InputPacket request;
        request.msg = static_cast<uint32_t>(InputControlCode::CameraKeyframe);
        request.value = senderId;
        session_->SendPacket(request);
    }
}

void ViewerMessageHandlers::HandleAudio(const AudioHeader& header,
                                        std::span<const uint8_t> payload) {
    vieweraudio::Players& players = viewer_.Calls().players;
    // The host's screen sound plays as stream 0. Voices play only for senders in the last roster,
    // and all others are dropped silently.
    if (header.magic == kMagicAudio) {
        players.screen.SubmitOpus(0, payload.data(), payload.size(), header.sequence,
                                  header.sampleRate, header.channels, header.frameDurationMs);
        SayPlaybackChange(players.screen, /*hostSound=*/true);
    } else if (rosterIds_.contains(header.senderId)) {
        players.voices.SubmitOpus(header.senderId, payload.data(), payload.size(), header.sequence,
                                  header.sampleRate, header.channels, header.frameDurationMs);
        SayPlaybackChange(players.voices, /*hostSound=*/false);
    }
}

// Takes at most one pending change per call; with none pending it says nothing. Host sound and
// voices have separate lines because the wording differs.
void ViewerMessageHandlers::SayPlaybackChange(vieweraudio::Player& player, bool hostSound) {
    // The renderer reopens a dropped stream on its own thread; the packets that keep
    // arriving are where the change is noticed, and each change is taken once.
    const std::optional<bool> lost = player.TakeStreamChange();
    if (!lost)
        return;
    const std::string what =
        hostSound ? "Sound from " + ViewerSessionLabel(*session_) : "The call's voices";
    common::Logger::GetCoreLogger()->info("[AUDIO] {}: playback {}.", what,
                                          *lost ? "lost its sound server" : "open again");
    if (hostSound) {
        viewer_.Activity().Append(*lost ? "[!] " + what +
                                              " cannot be played: this computer's sound server "
                                              "dropped it. It plays again when the server answers."
                                        : "[+] " + what + " plays here again.");
    } else {
        viewer_.Activity().Append(*lost ? "[!] " + what +
                                              " cannot be played: this computer's sound server "
                                              "dropped them. They play again when the server "
                                              "answers."
                                        : "[+] " + what + " play here again.");
    }
}

}  // namespace velmor

namespace velmor {

// A roster camera's picture is first put to skippedCameras_, along with whether it is a VP8
// keyframe and whether this reader is behind, and is dropped when that says no. Shares and
// non-roster cameras go straight to the decoder.
void ViewerMessageHandlers::HandleCallPicture(const CameraHeader& header,
                                              std::span<const uint8_t> payload) {
    // Only the roster's cameras are noted: those of anyone else are refused below, and a
    // host could otherwise have this reader ask after thousands.
    if (!header.IsShare() && rosterIds_.contains(header.senderId) &&
        !skippedCameras_.Decodes(
            header.senderId, codec::PeekVp8KeyframeSize(payload.data(), payload.size()).has_value(),
            behind_))
        return;
    auto& decoder = session_->callDecoder;
    const bool decoded =
        header.IsShare()
            ? decoder.DecodeShare(header, payload.data(), payload.size(), session_->callState)
            : decoder.Decode(header, payload.data(), payload.size(), session_->callState);
    if (decoded)
        return;
    // The counter lives in the viewer's LogRates, so failures across all sessions share one count,
    // and the pre-increment gives each failure its own number: 1, 100, 200 and so on log.
    const uint32_t failures = ++viewer_.LogRates().callPictureFailures;
    if (failures == 1 || failures % kPictureFailureLogEvery == 0) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIENT] Could not decode a {} frame from participant {} ({}x{}, {} bytes) - {} "
            "failures so far.",
            header.IsShare() ? "share" : "camera", header.senderId, header.width, header.height,
            payload.size(), failures);
    }
}

// Builds the line with a name looked up from the call state and UTF-8 text bounded to the
// payload's length.
void ViewerMessageHandlers::HandleChat(const ChatHeader& header, std::span<const uint8_t> text) {
    call::ChatMessage message;
    message.senderId = header.senderId;
    message.senderName = ParticipantName(session_->callState, header.senderId);
    message.text = Utf8ToWideBounded(reinterpret_cast<const char*>(text.data()), text.size());
    message.timeMs = header.sendTimeMs;
    // A line of ours come back: the host has it.
    if (header.senderId == session_->participantId.load() &&
        session_->callState.ConfirmChat(header.senderId, header.sendTimeMs, message.text))
        return;
    session_->callState.AppendChat(std::move(message));
}

}  // namespace velmor
