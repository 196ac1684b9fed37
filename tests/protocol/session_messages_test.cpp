/*
 * Checks the encoders and decoders of each session message in turn. It covers literal bytes where
 * a layout is fixed, round trips of every field, the inclusive limits each reader puts on lengths,
 * and how readers interpret flag bits. The closing tests run every header reader against its own
 * valid encoding, the same bytes cut one byte short, an empty buffer and a copy relabelled with
 * another magic. They also check that a refusal's text names the message and the value. Messages
 * are built only with the library's encoders, so a layout change shows as a mismatch against
 * literals or limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/clipboard_chunk_message.h"
#include "protocol/cursor_message.h"
#include "protocol/identity_message.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "protocol/plane_digest_messages.h"
#include "protocol/video_messages.h"

namespace velmor {
namespace {

// Each byte is i * 7 truncated to a byte, which repeats only every 256 bytes. Chunks cut at other
// offsets therefore differ, and the rebuilt payload is compared against this exactly.
std::vector<uint8_t> PayloadOfSize(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    return bytes;
}

TEST(InputPacketTest, KeyDownOfTheAKeyIs36BytesLaidOutAsGiven) {
    const auto bytes =
        EncodeInputPacket({.msg = static_cast<uint32_t>(InputMessage::KeyDown), .value = 0x41});
    // Only the first nine bytes are given. resize pads the rest of the kInputPacketSize bytes with
    // zeros, so every field left at its default must encode as zero.
    std::vector<uint8_t> expected = {0x54, 0x50, 0x4E, 0x49, 0x00, 0x01, 0x00, 0x00, 0x41};
    expected.resize(kInputPacketSize, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(InputPacketTest, RoundTripsEveryField) {
    // Every field gets a value whose bytes all differ, so a swapped, truncated or misplaced field
    // changes what is decoded.
    const InputPacket packet{.msg = 1238,
                             .value = 0x0102030405060708,
                             .pointerOrValue = 0xF0E0D0C0B0A09080,
                             .payloadType = 3,
                             .chunkIndex = 0xDEADBEEF,
                             .flags = 1};
    auto parsed = DecodeInputPacket(EncodeInputPacket(packet));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->msg, packet.msg);
    EXPECT_EQ(parsed->value, packet.value);
    EXPECT_EQ(parsed->pointerOrValue, packet.pointerOrValue);
    EXPECT_EQ(parsed->payloadType, packet.payloadType);
    EXPECT_EQ(parsed->chunkIndex, packet.chunkIndex);
    EXPECT_EQ(parsed->flags, packet.flags);
}

TEST(InputPacketTest, PrivacyRequestCarriesA37thByte) {
    const auto on = EncodePrivacyModePacket(true);
    const auto off = EncodePrivacyModePacket(false);
    // The privacy request is the 36-byte packet plus one trailing byte holding the on or off
    // state. InputTrailingLength reports that byte as a trailing length of 1.
    ASSERT_EQ(on.size(), 37u);
    EXPECT_EQ(on[36], 1);
    EXPECT_EQ(off[36], 0);
    auto packet = DecodeInputPacket(on);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->Is(InputControlCode::PrivacyMode));
    EXPECT_EQ(InputTrailingLength(*packet), 1u);
}

TEST(InputPacketTest, ControlCodesAreTheListedNumbersOnly) {
    const struct {
        uint32_t msg;
        bool control;
    } cases[] = {{1223, false}, {1224, true},  {1225, true},  {1226, false}, {1228, false},
                 {1229, true},  {1230, true},  {1231, false}, {1233, false}, {1234, true},
                 {1244, true},  {1245, false}, {1246, true},  {1247, true},  {1248, true},
                 {1249, true},  {1250, true},  {1251, true},  {1252, true},  {1253, true},
                 {1254, true},  {1255, false}, {0x200, false}};
    // Codes just outside the listed ones (1223, 1226, 1231, 1245, 1255) sit in the table beside
    // them, so IsInputControlCode must match exact numbers, not a range.
    for (const auto& c : cases) {
        EXPECT_EQ(IsInputControlCode(c.msg), c.control) << c.msg;
    }
}

TEST(InputPacketTest, ClipboardChunkCodeAnnouncesItsChunk) {
    InputPacket packet{.msg = 1229,
                       .value = 0x99,
                       .pointerOrValue = 5000,
                       .payloadType = 0,
                       .chunkIndex = 4,
                       .flags = 1};
    // For this code the trailing length is taken from pointerOrValue, and, as the chunk fields
    // below show, the payload hash comes from value.
    EXPECT_EQ(InputTrailingLength(packet), 5000u);
    EXPECT_TRUE(CheckInputTrailing(packet));
    const auto chunk = ClipboardChunkFromInput(packet);
    EXPECT_EQ(chunk.payloadHash, 0x99u);
    EXPECT_EQ(chunk.chunkLength, 5000u);
    EXPECT_EQ(chunk.payloadType, 1);  // 0 is read as text
    EXPECT_EQ(chunk.EffectiveIndex(), 4u);
    EXPECT_TRUE(chunk.MoreFollow());

    // With flags 2, bit 0 is clear, so EffectiveIndex gives 0 and MoreFollow false even though
    // chunkIndex is still 4.
    packet.flags = 2;  // bit 0 clear: index ignored, payload ends
    EXPECT_EQ(ClipboardChunkFromInput(packet).EffectiveIndex(), 0u);
    EXPECT_FALSE(ClipboardChunkFromInput(packet).MoreFollow());

    // Zero, 67108865 and the all-ones length are each refused while 67108864 passes, which makes
    // the trailing limit inclusive at 67108864.
    for (uint64_t length : {uint64_t{0}, uint64_t{67108865}, ~uint64_t{0}}) {
        packet.pointerOrValue = length;
        EXPECT_FALSE(CheckInputTrailing(packet)) << length;
    }
    packet.pointerOrValue = 67108864;
    EXPECT_TRUE(CheckInputTrailing(packet));
}

TEST(ClipboardChunkTest, PayloadsSplitAt16384Bytes) {
    const struct {
        size_t payload;
        std::vector<uint8_t> flags;
        uint32_t lastLength;
    } cases[] = {
        {1, {0}, 1},
        {16384, {0}, 16384},
        {16385, {1, 3}, 1},
        {40000, {1, 1, 3}, 40000 - 2 * 16384},
    };
    // Worked cases: 16385 bytes make two chunks, 16384 then 1, flagged 1 then 3. 40000 bytes make
    // three chunks, the last being 40000 - 32768 = 7232 bytes.
    for (const auto& c : cases) {
        const auto payload = PayloadOfSize(c.payload);
        ASSERT_EQ(ClipboardChunkCount(c.payload), c.flags.size());
        std::vector<uint8_t> joined;
        for (uint16_t i = 0; i < c.flags.size(); ++i) {
            // Each call encodes only chunk i of the whole payload. The header's chunkLength must
            // equal the bytes after kClipboardChunkHeaderSize, and appending those bytes in index
            // order must rebuild the payload.
            auto message = EncodeClipboardChunk(2, 0xABCD, payload, i);
            ASSERT_TRUE(message);
            auto header = ParseClipboardChunkHeader(*message);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->flag, c.flags[i]) << c.payload << " chunk " << i;
            EXPECT_EQ(header->index, i);
            EXPECT_EQ(header->payloadType, 2);
            EXPECT_EQ(header->payloadHash, 0xABCDu);
            EXPECT_EQ(header->chunkLength, message->size() - kClipboardChunkHeaderSize);
            EXPECT_EQ(header->MoreFollow(), i + 1u < c.flags.size());
            joined.insert(joined.end(), message->begin() + kClipboardChunkHeaderSize,
                          message->end());
        }
        // ClipboardChunkAt derives a chunk's header from the payload size alone, without the
        // bytes, so the last chunk's length is checked apart from the encoder.
        EXPECT_EQ(ClipboardChunkAt(2, 0, c.payload, c.flags.size() - 1).chunkLength, c.lastLength);
        EXPECT_EQ(joined, payload);
    }
}

TEST(ClipboardChunkTest, WriterRefusesEmptyOversizedAndOutOfRangeChunks) {
    // An empty payload is refused. So is index 2 of a 16385-byte payload, which has only chunks 0
    // and 1.
    EXPECT_FALSE(EncodeClipboardChunk(1, 0, {}, 0));
    EXPECT_FALSE(EncodeClipboardChunk(1, 0, PayloadOfSize(16385), 2));
    // The largest payload splits into 4096 full chunks of 16384 bytes, so the last one, index
    // 4095, is full and carries kClipboardLastChunk.
    EXPECT_EQ(ClipboardChunkCount(kMaxClipboardPayloadBytes), 4096u);
    const auto last = ClipboardChunkAt(1, 0, kMaxClipboardPayloadBytes, 4095);
    EXPECT_EQ(last.flag, kClipboardLastChunk);
    EXPECT_EQ(last.chunkLength, 16384u);
}

TEST(ClipboardChunkTest, ReadersInterpretFlagsByTheirLowBits) {
    const struct {
        uint8_t flag;
        uint32_t effectiveIndex;
        bool more;
    } cases[] = {{0, 0, false}, {1, 9, true}, {2, 0, false},
                 {3, 9, false}, {5, 9, true}, {0xFF, 9, false}};
    for (const auto& c : cases) {
        const ClipboardChunkHeader header{.flag = c.flag, .index = 9};
        EXPECT_EQ(header.EffectiveIndex(), c.effectiveIndex) << int(c.flag);
        EXPECT_EQ(header.MoreFollow(), c.more) << int(c.flag);
    }
}

TEST(VideoConfigTest, HevcConfigurationFor2560By1600HasTheGivenBytes) {
    const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x40, 0x01};
    auto message = EncodeVideoConfigMessage(
        {.epoch = 7, .codec = kVideoConfigCodecHevc, .width = 2560, .height = 1600, .rangeFlag = 1},
        sets);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), kVideoConfigHeaderSize + sets.size());
    // Offsets 10 and 12 must hold 2560 and 1600 (0x0A00 and 0x0640), and offset 18 the 6-byte
    // length of sets. Bytes 8, 14 and 16 are pinned to the literal values the encoder must write.
    EXPECT_EQ((*message)[8], 4);
    EXPECT_EQ(LoadU16(*message, 10), 0x0A00);
    EXPECT_EQ(LoadU16(*message, 12), 0x0640);
    EXPECT_EQ(LoadU16(*message, 14), 60);
    EXPECT_EQ(LoadU16(*message, 16), 1);
    EXPECT_EQ(LoadU16(*message, 18), sets.size());

    auto parsed = DecodeVideoConfigHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->IsHevc());
    EXPECT_EQ(parsed->epoch, 7u);
    EXPECT_EQ(parsed->rangeFlag, 1);
    // Codecs 0, 1, 2 and 5 must not read as HEVC, so IsHevc accepts only the HEVC value.
    for (uint8_t codec : {0, 1, 2, 5}) {
        EXPECT_FALSE(VideoConfigHeader{.codec = codec}.IsHevc()) << int(codec);
    }
}

TEST(VideoFrameTest, RoundTripsAndLimitsTheAccessUnit) {
    // A presentation time of 1 << 40 needs more than 32 bits, and 0xFFFFFFFF is the largest 32-bit
    // generation, so any field stored too narrow would change on the way back.
    const VideoFrameHeader header{.epoch = 3,
                                  .sequence = 1,
                                  .presentationTime100ns = 1ull << 40,
                                  .keyFrame = true,
                                  .generation = 0xFFFFFFFF};
    auto message = EncodeVideoFrameMessage(header, PayloadOfSize(1000));
    ASSERT_TRUE(message);
    auto parsed = ParseVideoFrameHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->epoch, 3u);
    EXPECT_EQ(parsed->sequence, 1u);
    EXPECT_EQ(parsed->accessUnitLength, 1000u);
    EXPECT_EQ(parsed->presentationTime100ns, 1ull << 40);
    EXPECT_TRUE(parsed->keyFrame);
    EXPECT_EQ(parsed->generation, 0xFFFFFFFFu);

    // A header at the limit parses, and writing kMaxVideoAccessUnitBytes + 1 at offset 12 makes it
    // fail. So offset 12 holds the access unit length, and the limit is inclusive.
    auto head = EncodeVideoFrameHeader({.accessUnitLength = kMaxVideoAccessUnitBytes});
    EXPECT_TRUE(ParseVideoFrameHeader(head));
    StoreU32(head, 12, kMaxVideoAccessUnitBytes + 1);
    EXPECT_FALSE(ParseVideoFrameHeader(head));
}

TEST(VideoFeedbackTest, RoundTrips) {
    const auto bytes =
        EncodeVideoFeedback({.epoch = 2, .lastDecodedSequence = 77, .keyFrameRequested = true});
    auto parsed = DecodeVideoFeedback(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->epoch, 2u);
    EXPECT_EQ(parsed->lastDecodedSequence, 77u);
    EXPECT_TRUE(parsed->keyFrameRequested);
}

TEST(NoticeTest, KeepsCodeAndValue) {
    // HostBuild must decode as code 5 with its value intact. The keep-alive encodes as four bytes
    // equal to its magic and nothing more.
    auto parsed = DecodeNotice(EncodeNotice(NoticeCode::HostBuild, 520));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, 5u);
    EXPECT_EQ(parsed->value, 520u);
    const auto keep = EncodeKeepAlive();
    EXPECT_EQ(std::string(keep.begin(), keep.end()), "KEEP");
}

TEST(IdentityMessageTest, CarriesNameThenOrganisation) {
    auto message = EncodeIdentityMessage("Ada", "Analytical");
    ASSERT_TRUE(message);
    // The 13 payload bytes are the name's 3 followed by the organisation's 10, with no separator.
    // Only the two lengths in the header tell them apart.
    ASSERT_EQ(message->size(), kIdentityHeaderSize + 13);
    EXPECT_EQ(std::string(message->begin(), message->begin() + 4), "IDNT");
    EXPECT_EQ(std::string(message->begin() + 12, message->end()), "AdaAnalytical");
    auto parsed = ParseIdentityHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->nameLength, 3);
    EXPECT_EQ(parsed->organisationLength, 10);
    EXPECT_EQ(parsed->deviceId, 0u) << "a viewer tells no device ID";
    // The optional third argument fills deviceId; without it the header carries 0.
    const auto host = EncodeIdentityMessage("Ada", "", 555666775);
    ASSERT_TRUE(host);
    EXPECT_EQ(ParseIdentityHeader(*host)->deviceId, 555666775u);

    // Up to 192 bytes is allowed for both name and organisation, and 193 in either one is refused.
    EXPECT_TRUE(EncodeIdentityMessage(std::string(192, 'a'), std::string(192, 'b')));
    EXPECT_FALSE(EncodeIdentityMessage(std::string(193, 'a'), ""));
    EXPECT_FALSE(EncodeIdentityMessage("", std::string(193, 'b')));
}

TEST(PlaneDigestTest, RoundTripsAndCapsTheRows) {
    // Columns and rows differ, so a swap would show, and one reserved byte is set so the round
    // trip proves reserved bytes are carried rather than zeroed.
    PlaneDigestWatermarkedHeader header{.columns = 60,
                                        .rows = 34,
                                        .presentedGeneration = 99,
                                        .watermark = 1234,
                                        .rowBytes = 256,
                                        .marker = 0x5A5A};
    header.reserved[3] = 7;
    auto parsed = DecodePlaneDigestHeader(EncodePlaneDigestHeader(header));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->columns, 60);
    EXPECT_EQ(parsed->rows, 34);
    EXPECT_EQ(parsed->presentedGeneration, 99u);
    EXPECT_EQ(parsed->reserved[3], 7);
    EXPECT_EQ(parsed->watermark, 1234u);
    EXPECT_EQ(parsed->rowBytes, 256);
    EXPECT_EQ(parsed->marker, 0x5A5A);
    // CheckPlaneDigestRows accepts 256 and refuses 257, so 256 is the inclusive cap on row bytes.
    EXPECT_TRUE(CheckPlaneDigestRows(256));
    EXPECT_FALSE(CheckPlaneDigestRows(257));

    auto legacy = DecodeLegacyPlaneDigestHeader(EncodeLegacyPlaneDigestHeader({.rowBytes = 12}));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->rowBytes, 12);
}

// Every reader refuses a header cut short and one that carries another magic, and
// says which message it was reading.
TEST(SessionHeaderParsingTest, RefusesShortBuffersAndForeignMagics) {
    // Headers are encoded from defaults, except the clipboard one, which gets chunkLength 1
    // because ParseClipboardChunkHeader refuses a zero length.
    const auto identity = EncodeIdentityHeader({});
    const auto config = EncodeVideoConfigHeader({});
    const auto frame = EncodeVideoFrameHeader({});
    const auto feedback = EncodeVideoFeedback({});
    const auto notice = EncodeNotice(NoticeCode::HostBuild, 0);
    const auto cursor = EncodeCursorHeader({});
    const auto clip = EncodeClipboardChunkHeader({.chunkLength = 1});
    const auto input = EncodeInputPacket({});
    const auto digest = EncodePlaneDigestHeader({});
    const auto legacy = EncodeLegacyPlaneDigestHeader({});

    using Check = bool (*)(std::span<const uint8_t>);
    const struct {
        const char* name;
        std::span<const uint8_t> valid;
        Check parses;
    } cases[] = {
        {"identity", identity, [](auto b) { return DecodeIdentityHeader(b).has_value(); }},
        {"video configuration", config,
         [](auto b) { return DecodeVideoConfigHeader(b).has_value(); }},
        {"video frame", frame, [](auto b) { return DecodeVideoFrameHeader(b).has_value(); }},
        {"video feedback", feedback, [](auto b) { return DecodeVideoFeedback(b).has_value(); }},
        {"notice", notice, [](auto b) { return DecodeNotice(b).has_value(); }},
        {"cursor", cursor, [](auto b) { return DecodeCursorHeader(b).has_value(); }},
        {"clipboard", clip, [](auto b) { return DecodeClipboardChunkHeader(b).has_value(); }},
        {"input", input, [](auto b) { return DecodeInputPacket(b).has_value(); }},
        {"plane digest", digest, [](auto b) { return DecodePlaneDigestHeader(b).has_value(); }},
        {"legacy digest", legacy,
         [](auto b) { return DecodeLegacyPlaneDigestHeader(b).has_value(); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.parses(c.valid)) << c.name;
        // The one-byte-short case must fail for every reader, so each one checks the full header
        // size and not just the magic.
        EXPECT_FALSE(c.parses(c.valid.first(c.valid.size() - 1))) << c.name;
        EXPECT_FALSE(c.parses({})) << c.name;
        std::vector<uint8_t> foreign(c.valid.begin(), c.valid.end());
        // Overwriting the first four bytes with the keep-alive magic keeps the size right but the
        // magic wrong, so each reader must check the magic it expects.
        StoreU32(foreign, 0, kMagicKeepAlive);
        EXPECT_FALSE(c.parses(foreign)) << c.name;
    }
}

TEST(SessionHeaderParsingTest, RefusesLengthsOverTheReadersLimits) {
    // A cursor packet may be 0 to 524288 bytes inclusive. A clipboard chunk must be 1 to 67108864
    // bytes, so zero is refused there but allowed for the cursor.
    EXPECT_FALSE(ParseCursorHeader(EncodeCursorHeader({.packetLength = 524289})));
    EXPECT_TRUE(ParseCursorHeader(EncodeCursorHeader({.packetLength = 524288})));
    EXPECT_TRUE(ParseCursorHeader(EncodeCursorHeader({.packetLength = 0})));
    EXPECT_FALSE(ParseClipboardChunkHeader(EncodeClipboardChunkHeader({.chunkLength = 0})));
    EXPECT_FALSE(ParseClipboardChunkHeader(EncodeClipboardChunkHeader({.chunkLength = 67108865})));
    EXPECT_TRUE(ParseClipboardChunkHeader(EncodeClipboardChunkHeader({.chunkLength = 67108864})));
    EXPECT_FALSE(ParseIdentityHeader(EncodeIdentityHeader({.nameLength = 193})));
    EXPECT_FALSE(ParseIdentityHeader(EncodeIdentityHeader({.organisationLength = 193})));

    // The refusal text must name the message and quote the offending length, here 600000.
    const auto error = ParseCursorHeader(EncodeCursorHeader({.packetLength = 600000})).error();
    EXPECT_NE(error.message.find("cursor packet length 600000"), std::string::npos)
        << error.message;
}

}  // namespace
}  // namespace velmor
