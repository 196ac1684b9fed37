#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "clipboard/clipboard_sync.h"
#include "media/audio/audio_player.h"
#include "protocol/session_stream_reader.h"
#include "viewer/host_clipboard_reassembly.h"
#include "viewer/skipped_cameras.h"
#include "viewer/viewer_session.h"

namespace velmor {

class ViewerService;

// Where the receive loop hands what the host sends. The picture, cursor and clipboard
// components plug in here; a missing one means its messages are read and dropped, as
// for a feature that is switched off.
struct ViewerMessageSinks {
    std::function<void(const FrameHeader&, std::span<const uint8_t> payload)> tileFrame;
    std::function<void(const VideoConfigHeader&, std::span<const uint8_t> parameterSets)>
        videoConfig;
    std::function<void(const VideoFrameHeader&, std::span<const uint8_t> accessUnit)> videoFrame;
    std::function<void(std::vector<uint8_t> packet)> cursorPacket;
    // The host's keep-alives carry nothing: this only hears that one arrived.
    std::function<void()> keepAlive;
    // The receive loop fell behind the host (true) and skips the pictures it would
    // never show, or caught up again (false). The picture plugs in here and passes it on
    // to one given before.
    std::function<void(bool behind)> catchingUp;
    // Whether the picture moved on from the key picture asked for on catching up: it
    // came, and the host's video went on after it; none: there is no picture.
    std::function<bool()> pictureMovedOn;
    std::function<void(ClipboardPayload payload)> clipboard;
    // Whether the host keeps the clipboard through a cut, with its mark of the last copy
    // it read in their last session: yes on its word, no once its build came without it
    // (it says so before).
    std::function<void(bool catchesUp, uint32_t lastRead)> clipboardCatchUp;
    // The host's receipt for a copy this viewer's clipboard sent it.
    std::function<void(uint32_t receipt)> clipboardReceived;
    // The host cannot read its display, so no picture comes: `why` says so in words for
    // the session's tab. Once for each reason the host gives.
    std::function<void(const std::string& why)> hostScreenUnreadable;
    // The host said the size of the screen area this viewer sees, which the session now
    // holds (hostScreenSize): the picture's scale may have changed.
    std::function<void()> hostScreenSize;
    // The local clipboard's sync the session's clipboard workers use when no clipboard
    // sink is given; null: the viewer service's.
    ClipboardSync* clipboardSync = nullptr;
};

// Acts on each host message of one accepted session, on its receive thread; what the
// user must hear of goes to `viewer`.
class ViewerMessageHandlers {
  public:
    ViewerMessageHandlers(ViewerService& viewer, std::shared_ptr<ViewerSession> session,
                          ViewerMessageSinks sinks);

    // False when the session must end.
    bool Handle(SessionMessage& message);
    // Whether the receive loop is behind the host: the picture and the cameras skip what
    // they would never show; caught up, the cameras skipped are asked for a key picture.
    // The sound read meanwhile still plays: the loop reads through the backlog at once, and
    // the player keeps no more than a few frames of what reaches it together, so what
    // plays comes back to the present with the loop, where dropping it left a guest that
    // falls behind often hearing nothing.
    void SetBehind(bool behind);
    bool PictureMovedOn() const { return !sinks_.pictureMovedOn || sinks_.pictureMovedOn(); }

  private:
    bool HandleRefused(const SessionMessage& message);
    void HandleTileFrame(const FrameHeader& header, std::span<const uint8_t> payload);
    void HandleNotice(const NoticeMessage& notice);
    // False when the notice is not the clipboard's.
    bool HandleClipboardNotice(const NoticeMessage& notice);
    void HandleScreenUnreadable(uint32_t reason);
    // Says once, in the activity, when this computer's sound server drops `player`'s
    // stream and when it plays again: the host's sound, or the call's voices.
    void SayPlaybackChange(vieweraudio::Player& player, bool hostSound);
    void HandleIdentity(const IdentityHeader& header, std::span<const uint8_t> payload);
    bool HandleClipboard(const ClipboardChunkHeader& header, std::vector<uint8_t> chunk);
    void HandleRoster(const CallRosterHeader& header, std::span<const uint8_t> rows);
    void HandleAudio(const AudioHeader& header, std::span<const uint8_t> payload);
    void HandleCallPicture(const CameraHeader& header, std::span<const uint8_t> payload);
    void HandleChat(const ChatHeader& header, std::span<const uint8_t> text);

    ViewerService& viewer_;
    std::shared_ptr<ViewerSession> session_;
    ViewerMessageSinks sinks_;
    HostClipboardReassembly clipboard_;
    // Participants of the last roster: only their voices are played.
    std::set<uint16_t> rosterIds_;
    SkippedCameras skippedCameras_;
    bool behind_ = false;
    // The last reason the host gave for a display it cannot read; 0 for none.
    uint32_t screenUnreadable_ = 0;
};

}  // namespace velmor
