/*
 * Drives a RecordReader on one end of a local socket pair, using records sealed by an in-memory
 * Noise session pair, while the test writes the other end's bytes by hand. SealedRecord seals with
 * the sender's session, so each call advances that session's counter, and records must be sent in
 * the order they were sealed. The fixture opens records with the responder session. Each test
 * checks the plaintext delivered, the receive counter or the lines logged by the reader. A
 * parameterized suite feeds malformed or cut-off streams and expects one specific log line for
 * each.
 */
#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <vector>

#include "foundation/crypto/length_prefix.h"
#include "foundation/crypto/record_reader.h"
#include "foundation/socket_io.h"
#include "tests/foundation/crypto/session_pair.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/socket_pair.h"

namespace velmor::crypto {
namespace {

using Bytes = std::vector<uint8_t>;
using velmor::test::CountOf;
using velmor::test::LogFileCapture;
using velmor::test::SocketPair;

// The length goes into the prefix whatever the body's size, so a test can claim a length that the
// body does not match.
Bytes Frame(uint32_t length, const Bytes& body) {
    const LengthPrefix header = EncodeLengthPrefix(length);
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// The sender's next genuine record, framed.
Bytes SealedRecord(NoiseSession& sender, const Bytes& plaintext) {
    Bytes sealed;
    // ASSERT_* needs a void function, so a failed seal is only recorded here, and the frame is
    // still returned.
    EXPECT_TRUE(sender.Encrypt(plaintext, sealed));
    return Frame(static_cast<uint32_t>(sealed.size()), sealed);
}

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Deterministic bytes (i=0 gives 7, i=1 gives 38), so misplaced or zeroed bytes show up
        // when compared.
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// The reader on the responder's end of a real socket; the test writes the initiator's
// side of the stream by hand.
class RecordReaderTest : public ::testing::Test {
  protected:
    Bytes Record(const Bytes& plaintext) { return SealedRecord(*sessions_.initiator, plaintext); }
    void Send(const Bytes& bytes) { ASSERT_TRUE(SocketSendAll(sockets_.First(), bytes)); }
    bool Read(Bytes& out) { return reader_.Read(source_, *sessions_.responder, out); }
    void CloseWriter() { sockets_.CloseFirst(); }

    LogFileCapture log_;
    test::SessionPair sessions_ = test::EstablishInMemory();
    // The 200 ms bounds how long a Read waits when nothing arrives, as the NothingBeforeTheTimeout
    // case expects.
    SocketPair sockets_ = SocketPair::Local(std::chrono::milliseconds(200));
    SocketByteSource source_{sockets_.Second()};
    RecordReader reader_;
};

TEST_F(RecordReaderTest, RestOfARecordIsServedFromTheBuffer) {
    const Bytes plaintext = Pattern(100);
    Send(Record(plaintext));
    Bytes head(10), tail(90), more(1);
    // Opening the 100-byte record yields 10 bytes now; the other 90 stay in the reader.
    ASSERT_TRUE(Read(head));
    // With the writer gone the tail can only come from what was already opened.
    CloseWriter();
    ASSERT_TRUE(Read(tail));
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, plaintext);

    // Nothing is buffered and the stream has ended, so this read fails on the missing next header.
    EXPECT_FALSE(Read(more));
    // A normal close is no error: one line, at info level.
    const std::string log = log_.Finish();
    EXPECT_EQ(CountOf(log,
                      "[SECURE] PumpOneRecord: no record header - peer closed the connection "
                      "(errno 0)"),
              1u);
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[info\] \[\d+\] \[:\] \[SECURE\] PumpOneRecord: no record header)")));
}

TEST_F(RecordReaderTest, ReadSpansRecordsAndSkipsEmptyOnes) {
    const Bytes first = Pattern(5), second = Pattern(7);
    Send(Record(first));
    const Bytes empty = Record({});
    // An empty plaintext still seals to 16 bytes after the prefix, so even an empty record has a
    // non-zero length on the wire.
    EXPECT_EQ(empty.size(), kLengthPrefixSize + 16);
    Send(empty);
    Send(Record(second));
    Bytes out(12);
    // 12 bytes = 5 from the first record plus 7 from the third; the empty record between them adds
    // nothing and does not end the read.
    ASSERT_TRUE(Read(out));
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out, expected);
    // All three records were opened, the empty one included, so the counter reads 3.
    EXPECT_EQ(sessions_.responder->ReceiveCipher().NonceCounter(), 3u);
}

TEST_F(RecordReaderTest, TamperedRecordLeavesNoPlaintextBehind) {
    Send(Record(Pattern(8)));
    Bytes tampered = Record(Pattern(40));
    tampered.back() ^= 0x01;
    Send(tampered);
    // Big enough for both records, so each is opened straight into the caller's memory.
    Bytes out(48, 0xAA);
    EXPECT_FALSE(Read(out));
    // The first record's 8 bytes stay delivered, while the 40 bytes the failed record was opened
    // into are zeroed instead of being left at 0xAA.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Pattern(8));
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(40, 0));
}

TEST_F(RecordReaderTest, LongestAllowedLengthIsReadAndThenAuthenticated) {
    // The body is the full kMaxFrameLength (32832 in the log) of pattern bytes rather than a
    // sealed record, so the length is accepted, the whole body is read, and only then does
    // authentication fail.
    Send(Frame(kMaxFrameLength, Pattern(kMaxFrameLength)));
    Bytes out(1);
    EXPECT_FALSE(Read(out));
    EXPECT_EQ(CountOf(log_.Finish(),
                      "[SECURE] Record failed authentication (len=32832): [Error "
                      "code: 603] OpenSSL AES-GCM decrypt failed / tag mismatch"),
              1u);
}

// One malformed stream: its test name, the bytes to send given the initiator's session, whether
// the writer then closes, and the line the failed read must log exactly once.
struct RejectedStream {
    const char* name;
    Bytes (*bytes)(NoiseSession& sender);
    bool writerCloses;
    std::string logLine;
};

class RejectedStreamTest : public RecordReaderTest,
                           public ::testing::WithParamInterface<RejectedStream> {};

TEST_P(RejectedStreamTest, ReadFailsWithItsLogLine) {
    Send(GetParam().bytes(*sessions_.initiator));
    if (GetParam().writerCloses) {
        CloseWriter();
    }
    Bytes out(1);
    EXPECT_FALSE(Read(out));
    const std::string lines = log_.Finish();
    EXPECT_EQ(CountOf(lines, GetParam().logLine), 1u) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RejectedStreamTest,
    ::testing::Values(
        // Refused from the header alone: the body is never waited for.
        RejectedStream{"ZeroLength", [](NoiseSession&) { return Frame(0, {}); }, false,
                       "[SECURE] Rejecting record with implausible length 0"},
        RejectedStream{"OneOverLimit", [](NoiseSession&) { return Frame(kMaxFrameLength + 1, {}); },
                       false, "[SECURE] Rejecting record with implausible length 32833"},
        RejectedStream{"HugeLength", [](NoiseSession&) { return Frame(0xFFFFFFFF, {}); }, false,
                       "[SECURE] Rejecting record with implausible length 4294967295"},
        RejectedStream{"ShorterThanTag", [](NoiseSession&) { return Frame(5, Pattern(5)); }, false,
                       "[SECURE] Record failed authentication (len=5): [Error code: 603] "
                       "Ciphertext smaller than AEAD tag"},
        RejectedStream{"OneFlippedBit",
                       [](NoiseSession& sender) {
                           Bytes record = SealedRecord(sender, Pattern(40));
                           // This changes byte 20 of the 56-byte body (40 plaintext plus 16),
                           // which matches len=56 in the expected line.
                           record[kLengthPrefixSize + 20] ^= 0x04;
                           return record;
                       },
                       false,
                       "[SECURE] Record failed authentication (len=56): [Error code: 603] "
                       "OpenSSL AES-GCM decrypt failed / tag mismatch"},
        RejectedStream{"CounterAhead",
                       [](NoiseSession& sender) {
                           SealedRecord(sender, Pattern(8));  // sealed but never sent
                           // The record sent was sealed after one the reader never sees, so the
                           // reader's counter trails the sender's and authentication fails at
                           // len=24 (8 plus 16).
                           return SealedRecord(sender, Pattern(8));
                       },
                       false, "[SECURE] Record failed authentication (len=24)"},
        RejectedStream{"WriterClosesMidRecord",
                       [](NoiseSession& sender) {
                           Bytes record = SealedRecord(sender, Pattern(100));
                           // Keeps the prefix and 50 of the 116 body bytes, so the reader is still
                           // waiting for the rest when the close arrives.
                           record.resize(kLengthPrefixSize + 50);
                           return record;
                       },
                       true, "[SECURE] PumpOneRecord: RawRecvAll failed for ct"},
        RejectedStream{"WriterClosesMidHeader",
                       [](NoiseSession&) {
                           // Two bytes and then a close: the reader reports no record header, with
                           // errno 0.
                           return Bytes{0x10, 0x00};
                       },
                       true, "no record header - peer closed the connection (errno 0)"},
        RejectedStream{"NothingBeforeTheTimeout", [](NoiseSession&) { return Bytes{}; }, false,
                       "no record header - Resource temporarily unavailable (errno 11)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::crypto
