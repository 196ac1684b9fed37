#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kKeepAliveSize = 4;
inline constexpr size_t kNoticeMessageSize = 12;

// Host-to-viewer notice codes. Viewers act on HostBuild, SessionEnding, ActionNotDone,
// HostScreens, HostScreenSize, FilesRefused, CameraKeyframe, HostAlive, ClipboardRefused,
// HostSound, HostScreenUnreadable, ChatEchoes, ClipboardCatchUp and ClipboardReceived and
// read past the others, including codes this host never sends.
enum class NoticeCode : uint32_t {
    HostNotInstalled = 3,
    HostBuild = 5,
    ElevationDeclined = 6,
    SessionEnding = 8,
    // An action command the viewer sent did not happen; the value is its action number.
    ActionNotDone = 9,
    // The host's screens: sent when a connection starts and whenever the monitors or
    // the screen every viewer sees change; the value is EncodeHostScreens'.
    HostScreens = 10,
    // The host refused whole the files the viewer copied; the value is why (a
    // FilesRefusalReason).
    FilesRefused = 11,
    // A member of the host's call cannot decode the receiver's camera until its next
    // keyframe (the member just joined, or lost an inter picture on the way): the next
    // picture the receiver's camera sends is to be one. Value 0.
    CameraKeyframe = 12,
    // The host is still there, though it sends this meeting guest nothing else: it
    // withholds its desktop from a guest that reaches it through the relay, where the
    // kernel's probes on the guest's socket reach only the relay. Sent when the pause
    // begins and every kHostAliveInterval; a guest that has had one counts the host's
    // silence through every pause. Value 0.
    HostAlive = 13,
    // A copy over the clipboard's bound did not travel; the value is a ClipboardRefusal
    // value.
    ClipboardRefused = 14,
    // Whether the host's sound reaches the viewer: 0 when it cannot be captured (no
    // sound server answers on the host, or it dropped the stream), 1 when it can again.
    // Sent to a viewer that asked for sound, when that changes.
    HostSound = 15,
    // The size of the screen area every viewer sees, in the host's own pixels, which
    // the picture may be scaled down from; sent after each HostScreens. The value is
    // EncodeHostScreenSize's.
    HostScreenSize = 16,
    // The host cannot read its display, so no picture comes; the value is why (a
    // ScreenUnreadable value). Sent once no frame came in the capture's first seconds,
    // and again should the reason change.
    HostScreenUnreadable = 17,
    // The answer to a meeting guest's ChatEchoes control: from now on the host sends the
    // guest each of its chat lines back, under the guest's own id, once the host has it.
    // Value 0.
    ChatEchoes = 18,
    // The host keeps the clipboard through a cut: it takes a copy marked
    // kClipboardCatchUp and answers each copy it reads with ClipboardReceived. Sent just
    // before HostBuild, which every host sends once as its clipboard push starts. The
    // value is the ClipboardReadMark of the last copy it read from the viewer in their
    // last session, 0 for none.
    ClipboardCatchUp = 19,
    // The host read whole the copy that the value (a ClipboardReceipt) names. Sent only to
    // a viewer that said it keeps the clipboard through a cut.
    ClipboardReceived = 20,
};

// Why the host cannot read its display: the value of a HostScreenUnreadable notice.
enum class ScreenUnreadable : uint32_t {
    // No X display answers (a Wayland session, DISPLAY naming another X server), or the
    // stream of it stopped.
    kNoDisplay = 1,
    // The X screen has a colour depth that cannot be read: only depth-24 and depth-32
    // screens can.
    kDepth = 2,
};

inline constexpr std::chrono::seconds kHostAliveInterval{5};

// Reasons carried as the value of a SessionEnding notice.
// The person at this host ended the session from its window.
inline constexpr uint32_t kSessionEndingEndedAtHost = 1;
inline constexpr uint32_t kSessionEndingHostQuitting = 2;
inline constexpr uint32_t kSessionEndingMeetingEnded = 3;
// The viewer dialled as a meeting guest, but this host hosts no meeting now, or the
// meeting has no room for another guest. A viewer that does not know these reasons says
// that the session was closed at the other end.
inline constexpr uint32_t kSessionEndingNoMeeting = 4;
inline constexpr uint32_t kSessionEndingMeetingFull = 5;

// "NOTC": a notice with its value; nothing follows.
struct NoticeMessage {
    uint32_t code = 0;  // a NoticeCode, kept raw so unknown codes survive a read
    uint32_t value = 0;
};

// "KEEP": the magic alone, keeping a quiet stream alive.
std::array<uint8_t, kKeepAliveSize> EncodeKeepAlive();

std::array<uint8_t, kNoticeMessageSize> EncodeNotice(NoticeCode code, uint32_t value);
common::Result<NoticeMessage> DecodeNotice(std::span<const uint8_t> bytes);

}  // namespace velmor
