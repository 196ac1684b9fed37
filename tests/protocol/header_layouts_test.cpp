/*
 * Pins the exact wire bytes of every protocol header and the way each reader interprets flag
 * bytes. Each header is encoded with its fields set to distinct patterned values, printed as hex
 * in groups of four bytes, and compared with a fixed string. A field that moves, widens or changes
 * order therefore changes the text. The patterns make each field visible: integer fields appear
 * least-significant byte first, so 0x01020304 prints as 04030201.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/formatting.h"
#include "protocol/audio_message.h"
#include "protocol/auth_messages.h"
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

// Prints two hex digits per byte and a space before every fourth byte after the first, so 6 bytes
// print as "aabbccdd eeff".
std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += fmt::format("{}{:02x}", i == 0 || i % 4 != 0 ? "" : " ", bytes[i]);
    }
    return text;
}

// Copies a fixed-size encoder result into a vector, so every case's bytes share one type.
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Encodes a one-row roster whose id, flags, name, your-id 0x0304 and presenter 0x0506 are all
// distinct in the hex.
std::vector<uint8_t> RosterWithOneMember() {
    CallRosterEntry entry;
    entry.participantId = 0x0102;
    entry.micOn = true;
    entry.cameraAllowed = true;
    entry.SetName("Ada");
    return *EncodeCallRoster(0x0304, 0x0506, {&entry, 1});
}

// What peers read: every header with each field set to a value of its own, byte for
// byte. Readers and writers share each layout, so only these bytes show an offset or a
// width gone wrong.
TEST(HeaderLayoutTest, EveryHeaderKeepsItsWireBytes) {
    // Every field gets a value of its own, so a swapped pair shows in the output; plane digest's
    // reserved is a byte array and keeps its order, unlike the integers around it.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* hex;
    } cases[] = {
        {"input packet",
         Bytes(EncodeInputPacket({.msg = 0x11223344,
                                  .value = 0x0102030405060708,
                                  .pointerOrValue = 0x1112131415161718,
                                  .payloadType = 0x21222324,
                                  .chunkIndex = 0x31323334,
                                  .flags = 0x41424344})),
         "54504e49 44332211 08070605 04030201 18171615 14131211 24232221 34333231 44434241"},
        {"camera",
         Bytes(EncodeCameraHeader({.magic = kMagicShare,
                                   .sequence = 0x01020304,
                                   .captureTimeUs = 0x1112131415161718,
                                   .payloadLength = 0x21222324,
                                   .width = 0x3132,
                                   .height = 0x4142,
                                   .senderId = 0x5152})),
         "20524853 04030201 18171615 14131211 24232221 32314241 52510000"},
        {"audio",
         Bytes(EncodeAudioHeader({.magic = kMagicMic,
                                  .sequence = 0x01020304,
                                  .captureTimeUs = 0x1112131415161718,
                                  .payloadLength = 0x21222324,
                                  .sampleRate = 0x31323334,
                                  .channels = 0x41,
                                  .frameDurationMs = 0x42,
                                  .senderId = 0x5152})),
         "2043494d 04030201 18171615 14131211 24232221 34333231 41425251"},
        {"chat",
         Bytes(EncodeChatHeader(
             {.senderId = 0x0102, .textLength = 0x11121314, .sendTimeMs = 0x2122232425262728})),
         "21544843 02010000 14131211 28272625 24232221"},
        {"clipboard chunk",
         Bytes(EncodeClipboardChunkHeader({.payloadType = 0x01,
                                           .flag = 0x02,
                                           .index = 0x1112,
                                           .chunkLength = 0x21222324,
                                           .payloadHash = 0x3132333435363738})),
         "434c4950 01021211 24232221 38373635 34333231"},
        {"video configuration",
         Bytes(EncodeVideoConfigHeader({.epoch = 0x01020304,
                                        .codec = 0x11,
                                        .width = 0x2122,
                                        .height = 0x3132,
                                        .parameterSetsLength = 0x4142,
                                        .rangeFlag = 0x51})),
         "47464356 04030201 11002221 32313c00 01004241 5100"},
        {"video frame",
         Bytes(EncodeVideoFrameHeader({.epoch = 0x01020304,
                                       .sequence = 0x11121314,
                                       .accessUnitLength = 0x21222324,
                                       .presentationTime100ns = 0x3132333435363738,
                                       .keyFrame = true,
                                       .generation = 0x41424344})),
         "4d524656 04030201 14131211 24232221 38373635 34333231 01000000 44434241"},
        {"video feedback",
         Bytes(EncodeVideoFeedback(
             {.epoch = 0x01020304, .lastDecodedSequence = 0x11121314, .keyFrameRequested = true})),
         "4b424656 04030201 14131211 01000000"},
        {"plane digest",
         Bytes(
             EncodePlaneDigestHeader({.columns = 0x0102,
                                      .rows = 0x1112,
                                      .presentedGeneration = 0x2122232425262728,
                                      .reserved = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38},
                                      .watermark = 0x4142434445464748,
                                      .rowBytes = 0x5152,
                                      .marker = 0x6162})),
         "50444732 02011211 28272625 24232221 31323334 35363738 48474645 44434241 52516261"},
        {"legacy plane digest", Bytes(EncodeLegacyPlaneDigestHeader({.rowBytes = 0x0102})),
         "50444947 00000000 00000000 00000000 00000000 00000000 02010000"},
        {"authorisation challenge",
         Bytes(EncodeAuthChallenge(
             {.mode = 0x01, .featureBits = 0x02, .reserved = 0x1112, .hostBuild = 0x21222324})),
         "41555448 01021211 24232221"},
        {"authorisation verdict", Bytes(EncodeAuthVerdict({true, RefusalReason::kNoAnswer, true})),
         "41555448 01040100"},
        {"call roster", RosterWithOneMember(),
         "4c4c4143 01000403 06050000 02010100 01000000 41646100 00000000 00000000 00000000 "
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"cursor", Bytes(EncodeCursorHeader({.packetLength = 0x01020304})), "43555253 04030201"},
        {"identity",
         Bytes(EncodeIdentityHeader(
             {.nameLength = 0x0102, .organisationLength = 0x1112, .deviceId = 0x21222324})),
         "49444e54 02011211 24232221"},
        {"notice", Bytes(EncodeNotice(NoticeCode::HostBuild, 0x01020304)),
         "4e4f5443 05000000 04030201"},
    };
    // On a mismatch, the failure names the header and prints both hex strings.
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.bytes), c.hex) << c.what;
    }
}

// A flag byte a peer may fill with more than 1: each reader keeps its own rule.
TEST(HeaderLayoutTest, FlagBytesAreReadByEachReadersRule) {
    // Headers are encoded with default fields, then one flag byte in each is overwritten: keyFrame
    // at byte 24, keyFrameRequested at byte 12, and the verdict's accepted at 4 and viewOnly at 6.
    auto frame = EncodeVideoFrameHeader({});
    auto feedback = EncodeVideoFeedback({});
    auto verdict = EncodeAuthVerdict({});
    // The values 2 and 3 separate the rules: keyFrame reads only bit 0, keyFrameRequested and
    // accepted hold for any non-zero byte, and viewOnly holds only for exactly 1.
    for (const uint8_t byte : {0, 1, 2, 3, 0xFF}) {
        frame[24] = byte;
        feedback[12] = byte;
        verdict[4] = byte;
        verdict[6] = byte;
        EXPECT_EQ(DecodeVideoFrameHeader(frame)->keyFrame, (byte & 1) != 0) << int(byte);
        EXPECT_EQ(DecodeVideoFeedback(feedback)->keyFrameRequested, byte != 0) << int(byte);
        EXPECT_EQ(DecodeAuthVerdict(verdict)->accepted, byte != 0) << int(byte);
        EXPECT_EQ(DecodeAuthVerdict(verdict)->viewOnly, byte == 1) << int(byte);
    }
}

}  // namespace
}  // namespace velmor
