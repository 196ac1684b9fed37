/*
 * Holds the fixed table of session-stream messages: each row gives the magic, name, how the magic
 * is formed, which way it travels, its fixed header size and whether it goes out as two send
 * calls. SessionCatalogue hands out the whole table, and FindMessageSpec looks up one row by
 * magic. The stream reader takes each routed message's header size from that lookup.
 */
#include "protocol/session_catalogue.h"

#include <algorithm>
#include <array>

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
#include "protocol/video_messages.h"

namespace velmor {

namespace {

using enum MagicForm;
using enum MessageDirection;

// Magics must be unique, since lookup stops at the first match. Any header size the stream reader
// uses must include the 4 magic bytes it reads first and must not exceed its 64-byte header
// buffer.
constexpr std::array kCatalogue{
    MessageSpec{kMagicAuth, "AUTH", kSpelled, kBoth, 0, false},
    MessageSpec{kMagicIdentity, "IDNT", kSpelled, kBoth, kIdentityHeaderSize, false},
    MessageSpec{kMagicTileFrame, "VLMR", kFourChar, kHostToViewer, kFrameHeaderSize, false},
    MessageSpec{kMagicVideoConfig, "VCFG", kFourChar, kHostToViewer, kVideoConfigHeaderSize, false},
    MessageSpec{kMagicVideoFrame, "VFRM", kFourChar, kHostToViewer, kVideoFrameHeaderSize, false},
    MessageSpec{kMagicKeepAlive, "KEEP", kSpelled, kHostToViewer, kKeepAliveSize, false},
    MessageSpec{kMagicNotice, "NOTC", kSpelled, kHostToViewer, kNoticeMessageSize, false},
    MessageSpec{kMagicCursor, "CURS", kSpelled, kHostToViewer, kCursorHeaderSize, true},
    MessageSpec{kMagicAudio, "AUDO", kSpelled, kHostToViewer, kAudioHeaderSize, true},
    MessageSpec{kMagicClipboard, "CLIP", kSpelled, kBoth, kClipboardChunkHeaderSize, false},
    MessageSpec{kMagicInput, "INPT", kFourChar, kViewerToHost, kInputPacketSize, false},
    MessageSpec{kMagicVideoFeedback, "VFBK", kFourChar, kViewerToHost, kVideoFeedbackHeaderSize,
                false},
    MessageSpec{kMagicPlaneDigest, "PDG2", kSpelled, kViewerToHost, kPlaneDigestHeaderSize, false},
    MessageSpec{kMagicLegacyPlaneDigest, "PDIG", kSpelled, kViewerToHost,
                kLegacyPlaneDigestHeaderSize, false},
    MessageSpec{kMagicCallRoster, "CALL", kFourChar, kHostToViewer, kCallRosterHeaderSize, false},
    MessageSpec{kMagicCamera, "CAM ", kFourChar, kBoth, kCameraHeaderSize, false},
    MessageSpec{kMagicShare, "SHR ", kFourChar, kBoth, kCameraHeaderSize, false},
    MessageSpec{kMagicMic, "MIC ", kFourChar, kBoth, kAudioHeaderSize, false},
    MessageSpec{kMagicChat, "CHT!", kFourChar, kBoth, kChatHeaderSize, false},
};

}  // namespace

std::span<const MessageSpec> SessionCatalogue() {
    return kCatalogue;
}

// A linear search over the 19 rows. The pointer returned refers into the static table, so it stays
// valid for the whole run.
const MessageSpec* FindMessageSpec(uint32_t magic) {
    const auto* row =
        std::find_if(kCatalogue.begin(), kCatalogue.end(),
                     [magic](const MessageSpec& spec) { return spec.magic == magic; });
    return row == kCatalogue.end() ? nullptr : row;
}

}  // namespace velmor
