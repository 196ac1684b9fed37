/*
 * Exercises SessionStreamReader over an in-memory ByteStream. Encoded messages are appended to the
 * stream, a reader is built for the host or viewer role on the stream's reader end, and successive
 * ReadNext calls are checked for parsed header, payload, verdict and problem. A failed result
 * means the stream itself broke, here because the bytes ran out. A message that carries a problem
 * means the reader refused what it saw and then either ended the session or skipped past the
 * payload. stream.consumed() shows how far the reader got, which is how the tests tell a skipped
 * payload from a session that ended at the header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/session_catalogue.h"
#include "protocol/session_stream_reader.h"
#include "tests/protocol/byte_stream.h"
#include "tests/protocol/session_samples.h"

namespace velmor {
namespace {

using test::ByteStream;
using test::Cat;
using test::Vec;

// Appends every send call of every sample back to back, so a message written in several calls
// arrives as one run of bytes. The reader must then reproduce each sample, consume the whole
// stream and fail once nothing is left.
void ExpectRoundTrip(StreamReaderRole role, const std::vector<test::SampleMessage>& samples) {
    ByteStream stream;
    for (const auto& sample : samples) {
        for (const auto& call : sample.sendCalls) {
            stream.Append(call);
        }
    }
    SessionStreamReader reader(role, stream.Reader());
    test::ExpectSamplesRead(reader, samples);
    // Leftover bytes here would mean some message was read shorter than it was written.
    EXPECT_EQ(stream.consumed(), stream.size());
    // With no bytes left, ReadNext fails outright with kPlatformFailure instead of returning a
    // message with a problem.
    auto end = reader.ReadNext();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().code, common::ErrorCode::kPlatformFailure);
}

// The viewer role reads what a host sends; the host role in the next test reads the opposite
// direction.
TEST(SessionStreamReaderTest, ViewerReadsEveryHostMessageInStep) {
    ExpectRoundTrip(StreamReaderRole::kViewer, test::HostToViewerSamples());
}

TEST(SessionStreamReaderTest, HostReadsEveryViewerMessageInStep) {
    ExpectRoundTrip(StreamReaderRole::kHost, test::ViewerToHostSamples());
}

// Three different message kinds in one stream check that each result's header variant holds the
// right type and that the payload is handed back separately.
TEST(SessionStreamReaderTest, HeadersArriveParsed) {
    ByteStream stream;
    stream.Append(EncodeNotice(NoticeCode::HostBuild, 520))
        .Append(*EncodeCallRoster(5, 0, test::TwoRosterEntries()))
        .Append(test::TileFrame(3, {1, 2, 3}));
    SessionStreamReader reader(StreamReaderRole::kViewer, stream.Reader());

    auto notice = reader.ReadNext();
    ASSERT_TRUE(notice);
    ASSERT_TRUE(std::holds_alternative<NoticeMessage>(notice->header));
    // NoticeCode::HostBuild is read back as the raw code 5, with its value 520 intact.
    EXPECT_EQ(std::get<NoticeMessage>(notice->header).code, 5u);
    EXPECT_EQ(std::get<NoticeMessage>(notice->header).value, 520u);

    auto roster = reader.ReadNext();
    ASSERT_TRUE(roster);
    ASSERT_TRUE(std::holds_alternative<CallRosterHeader>(roster->header));
    EXPECT_EQ(std::get<CallRosterHeader>(roster->header).yourId, 5);
    // The roster header holds only fixed fields. The entries stay in the payload for
    // ParseCallRosterEntries, and test::TwoRosterEntries puts "guest" second.
    auto entries = ParseCallRosterEntries(roster->payload);
    ASSERT_TRUE(entries);
    EXPECT_EQ((*entries)[1].Name(), "guest");

    auto frame = reader.ReadNext();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(std::holds_alternative<FrameHeader>(frame->header));
    // test::TileFrame yields a 64-wide keyframe whose payload is the given bytes, as these checks
    // require.
    EXPECT_EQ(std::get<FrameHeader>(frame->header).width, 64u);
    EXPECT_EQ(std::get<FrameHeader>(frame->header).keyframe, 1);
    EXPECT_EQ(frame->payload, (std::vector<uint8_t>{1, 2, 3}));
}

// Builds an identity header that claims name and organisation lengths, then appends exactly that
// many bytes, so a reader that skips the payload lands on the next message's first byte.
std::vector<uint8_t> IdentityClaiming(uint16_t name, uint16_t organisation) {
    return Cat(Vec(EncodeIdentityHeader({name, organisation})),
               std::vector<uint8_t>(size_t{name} + organisation, 'x'));
}

// Like the identity helper, these helpers write a real payload of the claimed length. Whether the
// reader skipped it whole can then be seen from the message that follows.
std::vector<uint8_t> ChatClaiming(uint32_t length) {
    return Cat(Vec(EncodeChatHeader({.textLength = length})), std::vector<uint8_t>(length, 'c'));
}

// The magic picks camera or screen share, since both are encoded with this header.
std::vector<uint8_t> CameraClaiming(uint32_t magic, uint32_t length) {
    return Cat(Vec(EncodeCameraHeader({.magic = magic, .payloadLength = length})),
               std::vector<uint8_t>(length, 'v'));
}

std::vector<uint8_t> MicClaiming(uint32_t length) {
    return Cat(Vec(EncodeAudioHeader({.magic = kMagicMic, .payloadLength = length})),
               std::vector<uint8_t>(length, 'o'));
}

// Turns a fixed-size encoded header into bytes with no payload behind it, for cases that must be
// refused at the header.
std::vector<uint8_t> Header(const auto& array) {
    return Vec(array);
}

// One refusal case: the role doing the reading, the bytes of one message, and whether the reader
// should end the session or skip the payload.
struct LimitCase {
    const char* name;
    StreamReaderRole role;
    std::vector<uint8_t> message;
    MessageVerdict verdict;
};

// A refused length either ends the session having read nothing past the header, or is
// read past whole so that the next message is still understood.
TEST(SessionStreamReaderTest, LengthsOutsideTheLimitsEndTheSessionOrAreSkippedByRole) {
    using enum StreamReaderRole;
    using enum MessageVerdict;
    // 0x12345678 is stored as the first four bytes and serves as a magic that names no message.
    std::array<uint8_t, 4> unknown{};
    StoreU32(unknown, 0, 0x12345678);
    // A real two-entry roster whose 16-bit field at offset 4 is overwritten with 17. Only its
    // first 12 bytes are kept below, so the refusal must come from the header alone.
    std::vector<uint8_t> rosterOf17 = *EncodeCallRoster(0, 0, test::TwoRosterEntries());
    StoreU16(rosterOf17, 4, 17);

    // 67108865 is 64 MiB plus one and 524289 is 512 KiB plus one. The same kind of message can be
    // skipped for the host and end the session for the viewer, because the verdict depends on the
    // role.
    const LimitCase cases[] = {
        // Host: call media, chat and identity are read past; the rest ends the session.
        {"host camera over limit", kHost, CameraClaiming(kMagicCamera, 524289), kPayloadSkipped},
        {"host camera empty", kHost, CameraClaiming(kMagicCamera, 0), kPayloadSkipped},
        {"host share over limit", kHost, CameraClaiming(kMagicShare, 2097153), kPayloadSkipped},
        {"host mic over limit", kHost, MicClaiming(8193), kPayloadSkipped},
        {"host chat of 3000", kHost, ChatClaiming(3000), kPayloadSkipped},
        {"host identity of 193", kHost, IdentityClaiming(193, 5), kPayloadSkipped},
        {"host clipboard code empty", kHost,
         Header(EncodeInputPacket({.msg = 1229, .pointerOrValue = 0})), kPayloadSkipped},
        {"host clipboard chunk empty", kHost, Header(EncodeClipboardChunkHeader({})), kEndSession},
        {"host clipboard chunk over limit", kHost,
         Header(EncodeClipboardChunkHeader({.chunkLength = 67108865})), kEndSession},
        {"host digest of 257 rows", kHost, Header(EncodePlaneDigestHeader({.rowBytes = 257})),
         kEndSession},
        {"host legacy digest of 257 rows", kHost,
         Header(EncodeLegacyPlaneDigestHeader({.rowBytes = 257})), kEndSession},
        {"host unknown magic", kHost, Vec(unknown), kEndSession},
        {"host screen audio", kHost, Header(EncodeAudioHeader({.payloadLength = 1})), kEndSession},
        {"host notice", kHost, Header(EncodeNotice(NoticeCode::HostBuild, 0)), kEndSession},
        // Viewer: only chat and identity are read past.
        {"viewer chat of 3000", kViewer, ChatClaiming(3000), kPayloadSkipped},
        {"viewer chat empty", kViewer, ChatClaiming(0), kPayloadSkipped},
        {"viewer identity of 193", kViewer, IdentityClaiming(0, 193), kPayloadSkipped},
        {"viewer tile frame over 64 MiB", kViewer, test::TileFrame(kMaxFramePayloadBytes + 1, {}),
         kEndSession},
        {"viewer cursor over 512 KiB", kViewer,
         Header(EncodeCursorHeader({.packetLength = 524289})), kEndSession},
        {"viewer screen audio empty", kViewer, Header(EncodeAudioHeader({.payloadLength = 0})),
         kEndSession},
        {"viewer mic over limit", kViewer,
         Header(EncodeAudioHeader({.magic = kMagicMic, .payloadLength = 8193})), kEndSession},
        {"viewer clipboard over limit", kViewer,
         Header(EncodeClipboardChunkHeader({.chunkLength = 67108865})), kEndSession},
        {"viewer roster of 17", kViewer,
         std::vector<uint8_t>(rosterOf17.begin(), rosterOf17.begin() + 12), kEndSession},
        {"viewer roster of 0", kViewer, Header(std::array<uint8_t, 12>{0x4C, 0x4C, 0x41, 0x43}),
         kEndSession},
        {"viewer camera over limit", kViewer, Header(EncodeCameraHeader({.payloadLength = 524289})),
         kEndSession},
        {"viewer share empty", kViewer, Header(EncodeCameraHeader({.magic = kMagicShare})),
         kEndSession},
        {"viewer access unit over 64 MiB", kViewer,
         Header(EncodeVideoFrameHeader({.accessUnitLength = kMaxVideoAccessUnitBytes + 1})),
         kEndSession},
        {"viewer input packet", kViewer, Header(EncodeInputPacket({})), kEndSession},
        {"viewer unknown magic", kViewer, Vec(unknown), kEndSession},
    };
    // Each message is followed by a video feedback message with epoch 9, which proves that a skip
    // landed exactly on the next message boundary.
    for (const auto& c : cases) {
        ByteStream stream;
        stream.Append(c.message).Append(EncodeVideoFeedback({.epoch = 9}));
        SessionStreamReader reader(c.role, stream.Reader());

        auto message = reader.ReadNext();
        ASSERT_TRUE(message) << c.name << ": " << message.error().message;
        EXPECT_EQ(message->verdict, c.verdict) << c.name;
        ASSERT_TRUE(message->problem.has_value()) << c.name;
        EXPECT_EQ(message->problem->code, common::ErrorCode::kInvalidArgument) << c.name;
        // Refused payloads are never handed back, whether they were skipped or not read at all.
        EXPECT_TRUE(message->payload.empty()) << c.name;
        if (c.verdict == kPayloadSkipped) {
            // A skipped message still reports its parsed header, so callers can see what was
            // claimed.
            EXPECT_FALSE(std::holds_alternative<std::monostate>(message->header)) << c.name;
            auto next = reader.ReadNext();
            ASSERT_TRUE(next) << c.name;
            EXPECT_EQ(next->magic, kMagicVideoFeedback) << c.name;
            EXPECT_EQ(next->verdict, kAccepted) << c.name;
        } else {
            // The spec is looked up by the first four bytes read little-endian. For an unknown
            // magic the header stays monostate and only those four bytes may be consumed.
            const auto* spec = FindMessageSpec(LoadU32(c.message, 0));
            const bool known = !std::holds_alternative<std::monostate>(message->header);
            // Ending the session must leave the stream just past the header, with none of the
            // claimed payload read.
            const size_t headerRead = known ? spec->headerSize : 4;
            EXPECT_EQ(stream.consumed(), headerRead) << c.name;
        }
    }
}

// A refusal's text names the claimed value and the allowed range. The header is still returned,
// holding the out-of-range length as it was read.
TEST(SessionStreamReaderTest, ProblemsNameWhatWasWrong) {
    ByteStream stream;
    stream.Append(EncodeCursorHeader({.packetLength = 600000}));
    SessionStreamReader reader(StreamReaderRole::kViewer, stream.Reader());
    auto message = reader.ReadNext();
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->problem);
    EXPECT_EQ(message->problem->message, "cursor packet length 600000 is outside 0 to 524288");
    EXPECT_EQ(std::get<CursorHeader>(message->header).packetLength, 600000u);

    ByteStream unknown;
    // Bytes EF BE AD DE are read little-endian as magic 0xDEADBEEF, and the problem text prints
    // that magic in lowercase hex.
    unknown.Append(std::array<uint8_t, 4>{0xEF, 0xBE, 0xAD, 0xDE});
    SessionStreamReader unknownReader(StreamReaderRole::kHost, unknown.Reader());
    auto refused = unknownReader.ReadNext();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->magic, 0xDEADBEEFu);
    EXPECT_EQ(refused->problem->message, "unexpected magic 0xdeadbeef");
}

// A host that read a privacy request as 36 bytes would take its last byte as the start
// of the next magic.
TEST(SessionStreamReaderTest, PrivacyRequestIsRead37BytesLong) {
    ByteStream stream;
    // The input packet right after the privacy request catches a reader that uses the wrong
    // length, because its magic would then be read one byte off.
    stream.Append(EncodePrivacyModePacket(true)).Append(EncodeInputPacket({.msg = 0x100}));
    SessionStreamReader reader(StreamReaderRole::kHost, stream.Reader());
    auto privacy = reader.ReadNext();
    ASSERT_TRUE(privacy);
    // The last of the 37 bytes carries the requested on state, returned as the payload 1.
    EXPECT_EQ(privacy->payload, std::vector<uint8_t>{1});
    auto key = reader.ReadNext();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->magic, kMagicInput);
    EXPECT_EQ(std::get<InputPacket>(key->header).msg, 0x100u);
}

TEST(SessionStreamReaderTest, StreamEndingMidMessageIsAnError) {
    // Cuts at 2, 4 and 10 bytes and one byte short of the end must each fail with kPlatformFailure
    // instead of returning a partial message.
    const auto full = *EncodeChatMessage({}, "hello");
    for (size_t cut : {size_t{2}, size_t{4}, size_t{10}, full.size() - 1}) {
        ByteStream stream;
        stream.Append(std::vector<uint8_t>(full.begin(), full.begin() + cut));
        SessionStreamReader reader(StreamReaderRole::kViewer, stream.Reader());
        auto message = reader.ReadNext();
        ASSERT_FALSE(message) << cut;
        EXPECT_EQ(message.error().code, common::ErrorCode::kPlatformFailure);
    }
    // A skipped payload that never arrives whole fails the same way.
    ByteStream stream;
    // The host skips chat payloads, but the skip still needs all 5000 claimed bytes; with only
    // 4999 present the read fails.
    stream.Append(EncodeChatHeader({.textLength = 5000})).Append(std::vector<uint8_t>(4999, 0));
    SessionStreamReader reader(StreamReaderRole::kHost, stream.Reader());
    EXPECT_FALSE(reader.ReadNext());
}

}  // namespace
}  // namespace velmor
