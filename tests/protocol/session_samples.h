/*
 * Shared data for the session stream tests: byte generators, plus one list of sample messages for
 * each direction. Each sample pairs the exact send calls a writer makes with the magic and payload
 * a reader should return. The channel test pushes these lists through a real connection.
 * ExpectSamplesRead reads a list back in order and checks that each message arrives accepted, with
 * a decoded header and the same payload.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/session_stream_reader.h"

namespace velmor::test {

using Bytes = std::vector<uint8_t>;

// i * 131 alone repeats every 256 bytes, since 131 is odd. The i >> 9 term shifts the pattern
// every 512 bytes, so bytes taken from the wrong block of a long payload still differ.
inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    }
    return bytes;
}

template <typename T>
Bytes Vec(const T& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// Takes head by value, so it can append to that copy and return it.
inline Bytes Cat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A 64 by 32 keyframe whose wireSize and rawSize both equal the payload length, so the header
// announces exactly the bytes appended after it.
inline Bytes TileFrame(uint32_t wireSize, const Bytes& payload) {
    FrameHeader header;
    header.width = 64;
    header.height = 32;
    header.wireSize = wireSize;
    header.rawSize = wireSize;
    header.keyframe = 1;
    return Cat(Vec(SerializeFrameHeader(header)), payload);
}

// Only the second entry sets participantId, to 5, and each entry gets its own name.
inline std::vector<CallRosterEntry> TwoRosterEntries() {
    std::vector<CallRosterEntry> entries(2);
    entries[0].SetName("host");
    entries[1].participantId = 5;
    entries[1].SetName("guest");
    return entries;
}

// One message as its writer sends it (one call, or header then payload) and what a
// reader hands back for it.
struct SampleMessage {
    // One buffer for a single Send, or two for SendHeaderThenPayload, matching how the sender loop
    // in the channel test chooses the call.
    std::vector<Bytes> sendCalls;
    uint32_t magic;
    // The bytes after the header as the reader returns them; empty for messages with no payload.
    Bytes payload;
};

// Every message a host sends, with payloads that span several channel records.
inline std::vector<SampleMessage> HostToViewerSamples() {
    // Sizes such as 100000, 70000 and 2097152 go far beyond one channel record, so the reader must
    // join each payload across records.
    const Bytes tile = Pattern(100000, 1);
    const Bytes sets = Pattern(20, 2);
    const Bytes unit = Pattern(70000, 3);
    const Bytes cursor = Pattern(77, 4);
    const Bytes opus = Pattern(8192, 5);
    const Bytes chunk = Pattern(16384, 6);
    const Bytes vp8 = Pattern(900, 7);
    const Bytes share = Pattern(2097152, 8);
    const Bytes roster = *EncodeCallRoster(5, kNoParticipant, TwoRosterEntries());
    // For encoders that build a whole message, the expected payload is the message minus its
    // header. The roster row cuts kCallRosterHeaderSize bytes, and the identity payload is name
    // then organisation.
    return {
        {{*EncodeIdentityMessage("Host", "Org")}, kMagicIdentity, Vec(std::string("HostOrg"))},
        {{TileFrame(static_cast<uint32_t>(tile.size()), tile)}, kMagicTileFrame, tile},
        {{*EncodeVideoConfigMessage({.epoch = 1, .width = 64, .height = 32}, sets)},
         kMagicVideoConfig,
         sets},
        {{*EncodeVideoFrameMessage({.epoch = 1, .sequence = 1, .keyFrame = true}, unit)},
         kMagicVideoFrame,
         unit},
        {{Vec(EncodeKeepAlive())}, kMagicKeepAlive, {}},
        {{Vec(EncodeNotice(NoticeCode::SessionEnding, kSessionEndingMeetingEnded))},
         kMagicNotice,
         {}},
        {{Vec(EncodeCursorHeader({.packetLength = static_cast<uint32_t>(cursor.size())})), cursor},
         kMagicCursor,
         cursor},
        {{Vec(EncodeAudioHeader({.payloadLength = static_cast<uint32_t>(opus.size())})), opus},
         kMagicAudio,
         opus},
        {{*EncodeClipboardChunk(1, 42, chunk, 0)}, kMagicClipboard, chunk},
        {{roster}, kMagicCallRoster, Bytes(roster.begin() + kCallRosterHeaderSize, roster.end())},
        {{*EncodeCameraMessage({.width = 32, .height = 32}, vp8)}, kMagicCamera, vp8},
        {{*EncodeCameraMessage({.magic = kMagicShare, .width = 32, .height = 32}, share)},
         kMagicShare,
         share},
        {{*EncodeAudioMessage({.magic = kMagicMic, .channels = 1}, opus)}, kMagicMic, opus},
        {{*EncodeChatMessage({.senderId = 5}, "hi")}, kMagicChat, Vec(std::string("hi"))},
        {{Vec(EncodeVideoFeedback({}))}, kMagicVideoFeedback, {}},
        {{Vec(EncodeCursorHeader({.packetLength = 0}))}, kMagicCursor, {}},
    };
}

// Every message a viewer sends, and those the host reads although no viewer of ours
// writes them.
inline std::vector<SampleMessage> ViewerToHostSamples() {
    // 40000 bytes of clipboard data split into three chunks. The final sample sends chunk 1, whose
    // payload is bytes 16384 to 32768.
    const Bytes chunk = Pattern(40000, 8);
    const Bytes rows = Pattern(256, 9);
    const Bytes vp8 = Pattern(524288, 10);
    const Bytes opus = Pattern(80, 11);
    // This packet announces chunk.size() trailing bytes in pointerOrValue, so the sample sends the
    // packet and the whole 40000-byte chunk as one call, and the reader returns that chunk as the
    // payload.
    const InputPacket clipboardChunk{
        .msg = 1229, .value = 7, .pointerOrValue = chunk.size(), .payloadType = 1};
    // Input packets with no trailing bytes expect an empty payload. The privacy request expects
    // its single trailing byte, 1.
    return {
        {{*EncodeIdentityMessage("Viewer", "")}, kMagicIdentity, Vec(std::string("Viewer"))},
        {{Vec(EncodeInputPacket({.msg = 0x200, .pointerOrValue = (10 << 16) | 20}))},
         kMagicInput,
         {}},
        {{Vec(EncodePrivacyModePacket(true))}, kMagicInput, {1}},
        {{Cat(Vec(EncodeInputPacket(clipboardChunk)), chunk)}, kMagicInput, chunk},
        {{Vec(EncodeVideoFeedback({.epoch = 1, .keyFrameRequested = true}))},
         kMagicVideoFeedback,
         {}},
        {{Cat(Vec(EncodePlaneDigestHeader({.rowBytes = 256})), rows)}, kMagicPlaneDigest, rows},
        {{Cat(Vec(EncodeLegacyPlaneDigestHeader({.rowBytes = 10})),
              Bytes(rows.begin(), rows.begin() + 10))},
         kMagicLegacyPlaneDigest,
         Bytes(rows.begin(), rows.begin() + 10)},
        {{*EncodeCameraMessage({}, vp8)}, kMagicCamera, vp8},
        {{*EncodeCameraMessage({.magic = kMagicShare}, opus)}, kMagicShare, opus},
        {{*EncodeAudioMessage({.magic = kMagicMic}, opus)}, kMagicMic, opus},
        {{*EncodeChatMessage({}, "hi")}, kMagicChat, Vec(std::string("hi"))},
        {{*EncodeClipboardChunk(5, 1, chunk, 1)},
         kMagicClipboard,
         Bytes(chunk.begin() + 16384, chunk.begin() + 32768)},
    };
}

// Reads the samples back one by one and checks each arrives whole and in step.
inline void ExpectSamplesRead(SessionStreamReader& reader,
                              const std::vector<SampleMessage>& samples) {
    // Unlike the channel test's reading loop, this one passes over no keep-alives, so the list
    // must match the stream message for message.
    for (const auto& sample : samples) {
        auto message = reader.ReadNext();
        ASSERT_TRUE(message) << message.error().message;
        EXPECT_EQ(message->magic, sample.magic) << std::hex << sample.magic;
        EXPECT_EQ(message->verdict, MessageVerdict::kAccepted) << std::hex << sample.magic;
        // A monostate header would mean the reader returned the message without decoding its
        // header.
        EXPECT_FALSE(std::holds_alternative<std::monostate>(message->header));
        EXPECT_TRUE(message->payload == sample.payload) << std::hex << sample.magic;
    }
}

}  // namespace velmor::test
