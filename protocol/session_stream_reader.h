#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/result.h"
#include "protocol/audio_message.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"
#include "protocol/clipboard_chunk_message.h"
#include "protocol/cursor_message.h"
#include "protocol/identity_message.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "protocol/plane_digest_messages.h"
#include "protocol/tile_frame_format.h"
#include "protocol/video_messages.h"

namespace velmor {

// The end that reads: the host reads what its viewers send, a viewer what its host
// sends. Each end knows its own set of magics and its own handling of lengths over a
// limit.
enum class StreamReaderRole : uint8_t { kHost, kViewer };

struct KeepAlive {};

// The parsed fixed header of one message; monostate for a magic this end does not read.
using SessionHeader =
    std::variant<std::monostate, IdentityHeader, FrameHeader, VideoConfigHeader, VideoFrameHeader,
                 KeepAlive, NoticeMessage, CursorHeader, AudioHeader, ClipboardChunkHeader,
                 InputPacket, VideoFeedbackHeader, PlaneDigestWatermarkedHeader,
                 LegacyPlaneDigestHeader, CallRosterHeader, CameraHeader, ChatHeader>;

enum class MessageVerdict : uint8_t {
    kAccepted,        // header and payload read whole
    kPayloadSkipped,  // a length outside its limit this end tolerates: the announced bytes
                      // were read and thrown away, and the stream goes on
    kEndSession,      // the stream cannot be followed any further; nothing more was read
};

struct SessionMessage {
    uint32_t magic = 0;
    SessionHeader header;
    // Everything the header announces: name and organisation, tile-frame or video
    // bytes, parameter sets, cursor packet, Opus packet, clipboard chunk, the privacy
    // byte or clipboard chunk of an input packet, digest rows, roster rows, VP8 frame
    // or chat text. Empty unless accepted.
    std::vector<uint8_t> payload;
    MessageVerdict verdict = MessageVerdict::kAccepted;
    // What was wrong, whenever the verdict is not kAccepted.
    std::optional<common::Error> problem;
};

// Fills the whole span from the stream, or returns false when it closed or failed.
using ReadExactly = std::function<bool(std::span<uint8_t>)>;

// Reads the session stream one message at a time: magic, fixed header, then the payload
// once its length is known to be allowed. It never touches a socket itself; the caller
// passes a read-exactly function (the encrypted channel in a session, a buffer in tests).
class SessionStreamReader {
  public:
    SessionStreamReader(StreamReaderRole role, ReadExactly read);

    // The next message, or an error when the stream closed or failed mid-message. After
    // a kEndSession verdict the stream is out of step and must not be read again.
    common::Result<SessionMessage> ReadNext();

  private:
    bool ReadPayload(uint64_t length, std::vector<uint8_t>& payload);
    bool Drain(uint64_t count);

    StreamReaderRole role_;
    ReadExactly read_;
};

}  // namespace velmor
