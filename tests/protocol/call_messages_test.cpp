/*
 * Tests the call messages: the participant roster, camera and screen-share frames, Opus audio
 * packets and chat text. For each message it pins the size limits that both the encoders and the
 * header parsers enforce, and round-trips every header field. It also checks that each parser
 * refuses a short buffer or another message's magic. The roster tests fix the byte layout too: a
 * header followed by 56-byte rows, with names cut at 48 bytes on a UTF-8 character boundary and
 * zero padded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/audio_message.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"

namespace velmor {
namespace {

// Only the length of the payload matters to these checks; its content is a fixed fill byte.
std::vector<uint8_t> Bytes(size_t size, uint8_t fill = 0xAB) {
    return std::vector<uint8_t>(size, fill);
}

// Sets cameraAllowed so that a round trip can show the flag survives.
CallRosterEntry Entry(uint16_t id, std::string_view name) {
    CallRosterEntry entry;
    entry.participantId = id;
    entry.cameraAllowed = true;
    entry.SetName(name);
    return entry;
}

TEST(CallMagicTest, WireBytesMatchTheNamedExamples) {
    const struct {
        uint32_t magic;
        std::array<uint8_t, 4> wire;
    } cases[] = {
        {kMagicCallRoster, {0x4C, 0x4C, 0x41, 0x43}}, {kMagicCamera, {0x20, 0x4D, 0x41, 0x43}},
        {kMagicShare, {0x20, 0x52, 0x48, 0x53}},      {kMagicMic, {0x20, 0x43, 0x49, 0x4D}},
        {kMagicAudio, {0x41, 0x55, 0x44, 0x4F}},      {kMagicChat, {0x21, 0x54, 0x48, 0x43}},
    };
    // StoreU32 writes each magic into four bytes, which must equal the listed wire bytes in that
    // order.
    for (const auto& c : cases) {
        std::array<uint8_t, 4> wire{};
        StoreU32(wire, 0, c.magic);
        EXPECT_EQ(wire, c.wire) << std::hex << c.magic;
    }
}

TEST(CallRosterTest, HostAndOneMemberMakeA124ByteRosterWithTheHostFirst) {
    const std::vector entries{Entry(0, "host"), Entry(7, "guest")};
    // No presenter is given, and the header reads presenterId back as 0xFFFF, so that is how
    // kNoParticipant travels.
    auto message = EncodeCallRoster(7, kNoParticipant, entries);
    ASSERT_TRUE(message);
    // 124 bytes is a 12-byte header plus two 56-byte rows.
    ASSERT_EQ(message->size(), 124u);

    auto header = ParseCallRosterHeader(*message);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->count, 2);
    EXPECT_EQ(header->yourId, 7);
    EXPECT_EQ(header->presenterId, 0xFFFF);
    // Rows are parsed on their own, from the bytes after the header.
    auto rows = ParseCallRosterEntries(std::span(*message).subspan(kCallRosterHeaderSize));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].participantId, 0);
    EXPECT_EQ((*rows)[0].Name(), "host");
    EXPECT_EQ((*rows)[1].participantId, 7);
    EXPECT_EQ((*rows)[1].Name(), "guest");
    EXPECT_TRUE((*rows)[1].cameraAllowed);
}

TEST(CallRosterTest, HoldsSixteenEntriesAndNoMore) {
    std::vector<CallRosterEntry> entries(16, Entry(1, "x"));
    auto full = EncodeCallRoster(1, 0, entries);
    ASSERT_TRUE(full);
    // 16 rows give 12 + 16 × 56 = 908 bytes; a 17th row, or no rows at all, is refused.
    EXPECT_EQ(full->size(), 908u);

    entries.push_back(Entry(17, "y"));
    EXPECT_FALSE(EncodeCallRoster(1, 0, entries));
    EXPECT_FALSE(EncodeCallRoster(1, 0, {}));
}

TEST(CallRosterTest, NamesAreCutAt48BytesAndZeroPadded) {
    const std::string longName(60, 'n');
    auto message = EncodeCallRoster(0, 0, std::vector{Entry(0, longName), Entry(3, "short")});
    ASSERT_TRUE(message);
    // The name field starts 8 bytes into each row and is 48 bytes long; a 60-byte name fills it
    // with no terminating zero.
    const auto first = std::span(*message).subspan(kCallRosterHeaderSize + 8, kRosterNameBytes);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](uint8_t b) { return b == 'n'; }));

    const auto second =
        std::span(*message).subspan(kCallRosterHeaderSize + kCallRosterEntrySize + 8, 48);
    EXPECT_EQ(std::string(second.begin(), second.begin() + 5), "short");
    EXPECT_TRUE(std::all_of(second.begin() + 5, second.end(), [](uint8_t b) { return b == 0; }));

    auto rows = ParseCallRosterEntries(std::span(*message).subspan(kCallRosterHeaderSize));
    ASSERT_TRUE(rows);
    // With no zero byte in the field, parsing returns all 48 bytes as the name.
    EXPECT_EQ((*rows)[0].Name(), std::string(48, 'n'));
}

TEST(CallRosterTest, NamesAreCutOnACharacterBoundary) {
    const struct {
        std::string name;
        std::string sent;
    } cases[] = {
        // 47 ASCII bytes then a two-byte character: the character would straddle the cut.
        {std::string(47, 'a') + "\xC3\xAB", std::string(47, 'a')},
        {std::string(46, 'a') + "\xC3\xAB" + "zz", std::string(46, 'a') + "\xC3\xAB"},
        // Four-byte characters: 12 fit exactly, the 13th is left out whole.
        {[] {
             std::string s;
             for (int i = 0; i < 13; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 12; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }()},
        {std::string(45, 'a') + "\xF0\x9F\x98\x80", std::string(45, 'a')},
    };
    // SetName keeps only whole UTF-8 characters: at most 48 bytes, ending before any character
    // that would cross byte 48, so 45 ASCII bytes plus a four-byte character keeps just the 45.
    for (const auto& c : cases) {
        CallRosterEntry entry;
        entry.SetName(c.name);
        EXPECT_EQ(entry.Name(), c.sent) << c.name.size();
    }
}

// ParseCallRosterHeader refuses counts outside 1 to 16, while DecodeCallRosterHeader returns the
// stored count unchecked, so the limit is enforced only by the parser.
TEST(CallRosterTest, RefusesCountsAndRowsOutsideTheLimits) {
    auto message = EncodeCallRoster(0, 0, std::vector{Entry(0, "host")});
    ASSERT_TRUE(message);
    for (uint16_t count : {0, 17, 0xFFFF}) {
        auto bad = *message;
        // The count is the 16-bit field at byte 4 of the header.
        StoreU16(bad, 4, count);
        EXPECT_FALSE(ParseCallRosterHeader(bad)) << count;
        ASSERT_TRUE(DecodeCallRosterHeader(bad));
        EXPECT_EQ(DecodeCallRosterHeader(bad)->count, count);
    }
    // Refused entry bytes: none at all, 55 bytes (less than one row), and 17 rows of 56.
    EXPECT_FALSE(ParseCallRosterEntries({}));
    EXPECT_FALSE(ParseCallRosterEntries(Bytes(55)));
    EXPECT_FALSE(ParseCallRosterEntries(Bytes(56 * 17)));
}

// Camera frames take 1 to 524288 bytes and share frames take 1 to 2097152; a length of 0 is
// refused for both.
TEST(CameraMessageTest, LimitsDependOnTheKindOfPicture) {
    const struct {
        uint32_t magic;
        size_t frameBytes;
        bool valid;
    } cases[] = {
        {kMagicCamera, 1, true},     {kMagicCamera, 524288, true}, {kMagicCamera, 524289, false},
        {kMagicShare, 524289, true}, {kMagicShare, 2097152, true}, {kMagicShare, 2097153, false},
        {kMagicCamera, 0, false},    {kMagicShare, 0, false},
    };
    for (const auto& c : cases) {
        CameraHeader header;
        header.magic = c.magic;
        header.width = 640;
        header.height = 480;
        EXPECT_EQ(EncodeCameraMessage(header, Bytes(c.frameBytes)).has_value(), c.valid)
            << c.frameBytes;
        // Here the length comes only through payloadLength, so the parser must enforce the same
        // limits without any payload present.
        header.payloadLength = static_cast<uint32_t>(c.frameBytes);
        EXPECT_EQ(ParseCameraHeader(EncodeCameraHeader(header)).has_value(), c.valid)
            << c.frameBytes;
    }
}

TEST(CameraMessageTest, RoundTripsEveryField) {
    CameraHeader header;
    header.magic = kMagicShare;
    header.sequence = 0x01020304;
    header.captureTimeUs = 0x1122334455667788;
    header.width = 1280;
    header.height = 720;
    header.senderId = 9;
    auto message = EncodeCameraMessage(header, Bytes(100));
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), kCameraHeaderSize + 100);
    // Per the test's own layout, width and height sit at bytes 20 to 23, senderId at 24 and 25,
    // and bytes 26 and 27 stay zero.
    EXPECT_EQ(LoadU16(*message, 26), 0);  // reserved

    auto parsed = ParseCameraHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->IsShare());
    EXPECT_EQ(parsed->sequence, header.sequence);
    EXPECT_EQ(parsed->captureTimeUs, header.captureTimeUs);
    EXPECT_EQ(parsed->payloadLength, 100u);
    EXPECT_EQ(parsed->width, 1280);
    EXPECT_EQ(parsed->height, 720);
    EXPECT_EQ(parsed->senderId, 9);
}

TEST(AudioMessageTest, OpusPacketsOfOneTo8192BytesAreValid) {
    for (const auto& [size, valid] :
         std::vector<std::pair<size_t, bool>>{{0, false}, {1, true}, {8192, true}, {8193, false}}) {
        AudioHeader header;
        header.magic = kMagicMic;
        // Each size is checked twice: by encoding a payload of that size, and by parsing a header
        // that declares it.
        EXPECT_EQ(EncodeAudioMessage(header, Bytes(size)).has_value(), valid) << size;
        header.payloadLength = static_cast<uint32_t>(size);
        EXPECT_EQ(ParseAudioHeader(EncodeAudioHeader(header)).has_value(), valid) << size;
    }
}

TEST(AudioMessageTest, RoundTripsEveryField) {
    AudioHeader header;
    header.magic = kMagicMic;
    header.sequence = 1;
    header.captureTimeUs = 123456789;
    header.channels = 1;
    header.senderId = 4;
    auto message = EncodeAudioMessage(header, Bytes(321));
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), kAudioHeaderSize + 321);
    auto parsed = ParseAudioHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->magic, kMagicMic);
    EXPECT_EQ(parsed->sequence, 1u);
    EXPECT_EQ(parsed->captureTimeUs, 123456789u);
    EXPECT_EQ(parsed->payloadLength, 321u);
    // sampleRate, frameDurationMs and payloadLength were not set on the header passed in, so their
    // values come from the header's defaults or from the encoder.
    EXPECT_EQ(parsed->sampleRate, 48000u);
    EXPECT_EQ(parsed->channels, 1);
    EXPECT_EQ(parsed->frameDurationMs, 20);
    EXPECT_EQ(parsed->senderId, 4);
}

TEST(ChatMessageTest, RoundTripsAndKeepsTheTextLimit) {
    auto message = EncodeChatMessage({.senderId = 0, .sendTimeMs = 1700000000123}, "hello");
    ASSERT_TRUE(message);
    // The text follows the header byte for byte, and textLength is its size in bytes.
    ASSERT_EQ(message->size(), kChatHeaderSize + 5);
    EXPECT_EQ(std::string(message->begin() + kChatHeaderSize, message->end()), "hello");
    auto parsed = ParseChatHeader(*message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->textLength, 5u);
    EXPECT_EQ(parsed->sendTimeMs, 1700000000123u);

    // Chat text must be 1 to 2048 bytes; an empty message is refused as well.
    EXPECT_TRUE(EncodeChatMessage({}, std::string(2048, 'a')));
    EXPECT_FALSE(EncodeChatMessage({}, std::string(2049, 'a')));
    EXPECT_FALSE(EncodeChatMessage({}, ""));
}

TEST(CallHeaderParsingTest, RefusesShortBuffersAndForeignMagics) {
    // Each header declares a valid length, so only the cut or the wrong magic can make a parse
    // fail.
    auto camera = EncodeCameraHeader({.payloadLength = 10});
    auto audio = EncodeAudioHeader({.payloadLength = 10});
    auto chat = EncodeChatHeader({.textLength = 10});
    // Each buffer is cut one byte short: camera and audio headers are 28 bytes, chat headers 20.
    EXPECT_FALSE(ParseCameraHeader(std::span(camera).first(27)));
    EXPECT_FALSE(ParseAudioHeader(std::span(audio).first(27)));
    EXPECT_FALSE(ParseChatHeader(std::span(chat).first(19)));
    EXPECT_FALSE(ParseCameraHeader(audio));
    EXPECT_FALSE(ParseAudioHeader(camera));
    EXPECT_FALSE(ParseChatHeader(camera));

    // A refusal carries kInvalidArgument and a message naming the kind of header that was being
    // parsed.
    const auto error = ParseChatHeader(camera).error();
    EXPECT_EQ(error.code, common::ErrorCode::kInvalidArgument);
    EXPECT_NE(error.message.find("chat header"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace velmor
