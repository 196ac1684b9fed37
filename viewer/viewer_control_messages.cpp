/*
 * Builds and sends the viewer's control packets and byte messages to hosts: capability and
 * call-state announcements, meeting chat lines, the session-ending notice and clipboard payloads.
 * Each send first checks the session's flags (streaming, meeting, socket open) and returns quietly
 * or false when they do not hold. Chat lines pass through ChatUtf8 and ChatRecord, are sent, then
 * echoed into the local call state with the time they were stamped. Clipboard payloads are split
 * into chunks by PushClipboardPayload. Chunks are paced for worker threads, or queued at once for
 * the interface thread after a room check.
 */
#include "viewer/viewer_control_messages.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/logger.h"
#include "foundation/text.h"
#include "media/call_state.h"
#include "media/media_gate.h"
#include "protocol/chat_message.h"
#include "protocol/clipboard_chunk_message.h"
#include "viewer/viewer_call_chat.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

namespace {

// ChatUtf8 refuses longer lines, and ChatRecord then reports the line and sends nothing.
constexpr size_t kMaxChatBytes = 2048;
// The clipboard payload type of plain text.
constexpr uint8_t kClipboardPayloadText = 1;

InputPacket Control(InputControlCode code) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(code);
    return packet;
}

// Rejects any unit above 0x10FFFF or in the surrogate range 0xD800 to 0xDFFF, so text holding a
// surrogate unit never reaches WideToUtf8.
bool ValidWide(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) {
        const auto point = static_cast<uint32_t>(c);
        return point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    });
}

// Wall-clock milliseconds since the Unix epoch, stamped into each chat record and its local echo.
uint64_t NowMsSince1970() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// The chat record of a line from this machine (sender 0, sent at `sendTimeMs`); nothing,
// after telling the user through `activity`, when the line cannot be sent.
std::optional<std::vector<uint8_t>> ChatRecord(ActivityJournal& activity, const std::wstring& text,
                                               uint64_t sendTimeMs) {
    const std::string utf8 = ChatUtf8(text);
    if (utf8.empty()) {
        activity.Append("[!] Chat line is empty or too long (max 2048 bytes UTF-8) - not sent.");
        return std::nullopt;
    }
    ChatHeader header;
    header.sendTimeMs = sendTimeMs;
    auto message = EncodeChatMessage(header, utf8);
    // An encoding failure returns nothing without a journal line, unlike the empty case above.
    if (!message)
        return std::nullopt;
    return std::move(*message);
}

}  // namespace

CallDeviceSwitches CallDeviceSwitchesOf(const media::MediaGate& gate) {
    return {gate.MicrophoneOn(), gate.CameraOn()};
}

CallDeviceStateFields CallDeviceState(const ViewerSession& session, CallDeviceSwitches switches) {
    // Bit 1 is the microphone, 2 the camera and 4 the host's share ability. Mic on and camera off
    // on a share-capable host gives 1 | 4 = 5. The seat field is 1 whenever the mic or camera is
    // on or the session is a meeting.
    const uint8_t bits = static_cast<uint8_t>((switches.mic ? 1 : 0) | (switches.camera ? 2 : 0) |
                                              (session.hostShareCapable.load() ? 4 : 0));
    const bool seat = switches.mic || session.meeting.load() || switches.camera;
    return {bits, seat ? 1u : 0u};
}

void AskForSoundAndPointer(ViewerSession& session) {
    InputPacket packet;
    packet.value = 1;
    packet.msg = static_cast<uint32_t>(InputControlCode::AudioChannel);
    session.SendPacket(packet);
    packet.msg = static_cast<uint32_t>(InputControlCode::CursorChannel);
    session.SendPacket(packet);
}

void SendCallState(const std::shared_ptr<ViewerSession>& session, int32_t streamProfile,
                   CallDeviceSwitches switches) {
    // Nothing is sent for a null session or before acceptance sets streaming.
    if (!session || !session->streaming.load())
        return;
    auto log = common::Logger::GetCoreLogger();

    const int32_t profile = streamProfile;
    InputPacket profilePacket = Control(InputControlCode::StreamProfile);
    // The profile is clamped to 0..3 and sent one higher, so flags run 1..4. A profile of 7 goes
    // out as 4 and one of -2 as 1, while the log line shows the profile as passed in.
    profilePacket.flags = static_cast<uint32_t>(std::clamp(profile, 0, 3) + 1);
    session->SendPacket(profilePacket);
    log->info("[STREAM] Asked the host for streaming profile {}.", profile);

    const CallDeviceStateFields fields = CallDeviceState(*session, switches);
    InputPacket devices = Control(InputControlCode::CallDeviceState);
    devices.value = fields.a;
    devices.pointerOrValue = fields.b;
    session->SendPacket(devices);
    log->info("[CALL] Announced mic={} cam={} seat={}.", switches.mic, switches.camera,
              fields.b != 0);

    const int32_t camera = switches.camera ? 1 : 0;
    // exchange stores the new camera value and returns the old one. The permission packet
    // therefore goes out only when the value differs from the last one stored on this session.
    if (session->lastAnnouncedCamera.exchange(camera) == camera)
        return;
    InputPacket permission = Control(InputControlCode::CameraPermission);
    permission.value = static_cast<uint64_t>(camera);
    session->SendPacket(permission);
    if (camera != 0) {
        log->info("[CALL] Asked the remote end for permission to show our camera.");
    } else if (session->cameraAllowed.exchange(false)) {
        log->info(
            "[CALL] Camera turned off - withdrawing our request; turning it back on will ask "
            "again.");
    }
}

void BroadcastCallStateToSessions(const ViewerSessionRegistry& sessions,
                                  CallDeviceSwitches switches) {
    // Works on a snapshot of the registry and skips sessions whose socket is closed; SendCallState
    // also skips any not yet streaming.
    for (const auto& session : sessions.Snapshot()) {
        if (session->SocketOpen())
            SendCallState(session, sessions.ChosenStreamProfile(), switches);
    }
}

std::string ChatUtf8(const std::wstring& text) {
    if (text.empty() || !ValidWide(text))
        return {};
    std::string utf8 = WideToUtf8(text);
    if (utf8.size() > kMaxChatBytes)
        return {};
    return utf8;
}

bool SendMeetingChat(ActivityJournal& activity, ViewerSession* session, const std::wstring& text) {
    // Only a meeting session whose host has call media and whose socket is open takes a chat line.
    // Each refusal here returns false without a journal line.
    if (session == nullptr || !session->meeting.load() || !session->hostHasCallMedia.load() ||
        !session->SocketOpen())
        return false;
    const uint64_t sentAt = NowMsSince1970();
    const auto record = ChatRecord(activity, text, sentAt);
    if (!record || !session->SendBytes(record->data(), record->size()))
        return false;
    // A host that sends the line back once it has it makes it sent then; until then the
    // line shows as still on its way.
    EchoChat(session->callState, session->participantId.load(), text, sentAt,
             session->hostEchoesChat.load());
    return true;
}

bool SendHostMeetingChat(ActivityJournal& activity, call::CallState& hostCallState,
                         const std::wstring& text,
                         const std::function<bool(const void* data, size_t size)>& sendToAll) {
    const uint64_t sentAt = NowMsSince1970();
    const auto record = ChatRecord(activity, text, sentAt);
    if (!record || !sendToAll || !sendToAll(record->data(), record->size()))
        return false;
    // Sender 0 is this machine. The line is echoed as not pending, since sendToAll already
    // accepted it.
    EchoChat(hostCallState, 0, text, sentAt, /*pending=*/false);
    return true;
}

void AnnounceAllViewerSessionsEnding(const ViewerSessionRegistry& registry, uint32_t reason) {
    InputPacket ending = Control(InputControlCode::SessionEnding);
    ending.value = reason;
    const auto sessions = registry.Snapshot();
    for (const auto& session : sessions) {
        // This end is ending them: the host, told so, may close first, and the session
        // must not then read as lost.
        session->closedHere = true;
        if (session->SocketOpen())
            session->SendPacket(ending);
    }
    // One deadline serves all sessions and is taken after every ending packet is queued. The
    // flushes together therefore wait at most kEndingFlushLimit, however many hosts stopped
    // reading.
    const auto deadline = std::chrono::steady_clock::now() + kEndingFlushLimit;
    for (const auto& session : sessions)
        session->Flush(deadline);
}

namespace {

// `paced`: each chunk is written before the next is made, for a worker thread that may
// wait for the link; otherwise every chunk is queued at once.
bool PushClipboardPayload(ViewerSession* session, uint8_t payloadType, uint64_t payloadHash,
                          std::span<const uint8_t> bytes, bool paced, bool catchUp) {
    // Empty payloads and those over the type's wire limit are refused before any chunk is made.
    if (session == nullptr || !session->SocketOpen() || bytes.empty() ||
        bytes.size() > MaxClipboardWireBytes(payloadType))
        return false;
    const size_t chunks = ClipboardChunkCount(bytes.size());
    for (size_t i = 0; i < chunks; ++i) {
        // The chunk index is narrowed to uint16_t for its header. A chunk that fails to encode or
        // send returns false at once, and chunks already queued stay queued.
        const auto chunk = EncodeClipboardChunk(payloadType, payloadHash, bytes,
                                                static_cast<uint16_t>(i), catchUp);
        const bool queued =
            chunk && (paced ? session->SendBytesAndWait(chunk->data(), chunk->size())
                            : session->SendBytes(chunk->data(), chunk->size()));
        if (!queued)
            return false;
    }
    common::Logger::GetCoreLogger()->info(
        "[CLIPBOARD] Pushed local clipboard to the host (type={}, {} bytes in {} chunk(s)).",
        payloadType, bytes.size(), chunks);
    return true;
}

}  // namespace

bool SendViewerClipboardPayload(ViewerSession* session, uint8_t payloadType, uint64_t payloadHash,
                                std::span<const uint8_t> bytes, bool catchUp) {
    return PushClipboardPayload(session, payloadType, payloadHash, bytes, /*paced=*/true, catchUp);
}

size_t SendViewerClipboardTextNow(ViewerSession* session, std::string_view utf8, uint64_t hash) {
    if (session == nullptr || utf8.empty())
        return 0;
    // The interface thread never waits for the link: text the connection's queue cannot
    // take now is not pasted, rather than ending the session.
    const size_t chunkHeaders = ClipboardChunkCount(utf8.size()) * kClipboardChunkHeaderSize;
    // Counts one chunk header per chunk on top of the text, against the room the send queue has
    // now.
    if (utf8.size() + chunkHeaders > session->SendRoom()) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] {} bytes of text do not fit the connection's queue now - not pasted.",
            utf8.size());
        return 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    if (!PushClipboardPayload(session, kClipboardPayloadText, hash,
                              std::span<const uint8_t>(bytes, utf8.size()), /*paced=*/false,
                              /*catchUp=*/false))
        return 0;
    // Reports the text's byte count, chunk headers excluded.
    return utf8.size();
}

}  // namespace velmor
