#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/activity_journal.h"
#include "media/call_state.h"
#include "media/media_gate.h"
#include "viewer/viewer_session.h"

namespace velmor {

class ViewerSessionRegistry;

// This machine's microphone and camera switches, as the call devices report them.
struct CallDeviceSwitches {
    bool mic = false;
    bool camera = false;
};

// The switches as the local user set them.
CallDeviceSwitches CallDeviceSwitchesOf(const media::MediaGate& gate);

// Control code 1238's fields for a session, from the switches and the host's abilities.
struct CallDeviceStateFields {
    uint64_t a = 0;
    uint64_t b = 0;
};
CallDeviceStateFields CallDeviceState(const ViewerSession& session, CallDeviceSwitches switches);

// Asks an accepted host for its system sound and its pointer (the cursor channel).
void AskForSoundAndPointer(ViewerSession& session);

// Announces the stream profile (0..3, 0 automatic) and the call devices to one accepted
// host; the camera request goes out on the first announcement and then only when the
// camera changes.
void SendCallState(const std::shared_ptr<ViewerSession>& session, int32_t streamProfile,
                   CallDeviceSwitches switches);
// The same to every open session of `sessions`, with the profile the user chose there.
void BroadcastCallStateToSessions(const ViewerSessionRegistry& sessions,
                                  CallDeviceSwitches switches);

// The UTF-8 form of a chat line; empty when the line is empty, cannot be converted or
// is longer than 2048 bytes.
std::string ChatUtf8(const std::wstring& text);
// A chat line from this viewer into its meeting, echoed into the session's own call
// state; false when nothing was sent. A line that cannot be sent is told through
// `activity`, here and below.
bool SendMeetingChat(ActivityJournal& activity, ViewerSession* session, const std::wstring& text);
// A chat line while this machine hosts the meeting, handed whole to `sendToAll` (the
// host call registry's send to every member) and echoed into the hosted call's
// `hostCallState`; false when nothing went out.
bool SendHostMeetingChat(ActivityJournal& activity, call::CallState& hostCallState,
                         const std::wstring& text,
                         const std::function<bool(const void* data, size_t size)>& sendToAll);

// Tells every open host of `sessions` that this viewer ends its session (2: the application quits),
// each session counting from then on as closed here, then waits until it is written, all sessions
// together at most kEndingFlushLimit: a host that stopped reading holds up nobody, quit included.
constexpr std::chrono::milliseconds kEndingFlushLimit{750};
void AnnounceAllViewerSessionsEnding(const ViewerSessionRegistry& sessions, uint32_t reason);

// Pushes one clipboard payload to the host in 16 KiB chunks, each a message of its
// own; stops at the first chunk that fails. A `catchUp` copy was made while the session
// was cut (kClipboardCatchUp).
bool SendViewerClipboardPayload(ViewerSession* session, uint8_t payloadType, uint64_t payloadHash,
                                std::span<const uint8_t> bytes, bool catchUp = false);
// Pushes clipboard text at once (the paste command), as read from the local clipboard
// with its hash; the number of UTF-8 bytes sent, 0 when nothing was.
size_t SendViewerClipboardTextNow(ViewerSession* session, std::string_view utf8, uint64_t hash);

}  // namespace velmor
