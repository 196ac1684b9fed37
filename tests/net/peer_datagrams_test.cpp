/*
 * Tests the peer datagram composers and parser, the video sequence gap detector and the candidate
 * address filter, mostly through tables of inputs and expected results. Punch text is composed and
 * parsed back, video datagrams are built byte by byte by VideoDatagramBytes, and one
 * VideoSequenceGaps is fed a run of observations whose last sequence carries from call to call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/wire_bytes.h"
#include "net/candidate_address.h"
#include "net/peer_datagrams.h"

namespace velmor {
namespace {

// Passes the string's size, so embedded zero bytes reach the parser too.
PeerDatagram Parse(const std::string& text) {
    return ParsePeerDatagram({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(PeerDatagrams, PunchesRoundTrip) {
    EXPECT_EQ(ComposePunch("s1", 'V', "tok"), "PUNCH:s1:V:tok");
    EXPECT_EQ(ComposePunchAck("s1", "tok"), "PUNCH_ACK:s1:tok");
    // A punch parses with answer false whatever its role letter; only the ack sets it.
    const auto punch = std::get<PunchDatagram>(Parse(ComposePunch("s1", 'H', "tok")));
    EXPECT_FALSE(punch.answer);
    EXPECT_EQ(punch.sessionId, "s1");
    EXPECT_EQ(punch.token, "tok");
    const auto answer = std::get<PunchDatagram>(Parse(ComposePunchAck("s1", "tok")));
    EXPECT_TRUE(answer.answer);
    EXPECT_EQ(answer.sessionId, "s1");
    EXPECT_EQ(answer.token, "tok");
}

TEST(PeerDatagrams, ReadsTheSessionAndTokenWherePeersPutThem) {
    const struct {
        std::string text;
        bool answer;
        std::string sessionId;
        std::string token;
    } cases[] = {
        // The third part is the token, whatever follows it.
        {"PUNCH:s1:V:tok:extra", false, "s1", "tok"},
        // Without a role letter the token is missing.
        {"PUNCH:s1:tok", false, "s1", ""},
        {"PUNCH:s1", false, "s1", ""},
        {"PUNCH:", false, "", ""},
        // An answer's token is everything after the id.
        {"PUNCH_ACK:s1:tok:more", true, "s1", "tok:more"},
        {"PUNCH_ACK:s1", true, "s1", ""},
        {std::string("PUNCH:s1:V:to\0k", 15), false, "s1", std::string("to\0k", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Parse(c.text);
        ASSERT_TRUE(std::holds_alternative<PunchDatagram>(parsed));
        const auto& punch = std::get<PunchDatagram>(parsed);
        EXPECT_EQ(punch.answer, c.answer);
        EXPECT_EQ(punch.sessionId, c.sessionId);
        EXPECT_EQ(punch.token, c.token);
    }
    // An empty datagram, a bare prefix without colon, a lowercase prefix, another prefix and a
    // prefix not at the start all parse as unknown.
    for (const char* other : {"", "PUNCH", "punch:s1:V:t", "OFFER:123", "xPUNCH:s1:V:t"}) {
        EXPECT_TRUE(std::holds_alternative<UnknownDatagram>(Parse(other))) << other;
    }
}

// `payload` counts the bytes after the 16-byte header: the magic sits at 0, the version at 4, the
// sequence at 16 when the payload holds 8 bytes, the flag at 30 when the payload is longer than
// 14. The default of 34 gives 50 bytes in all.
std::vector<uint8_t> VideoDatagramBytes(uint64_t sequence, uint8_t flag, size_t payload = 34,
                                        uint8_t version = 1) {
    std::vector<uint8_t> bytes(16 + payload, 0);
    StoreU32(bytes, 0, FourCharMagic("VLMU"));
    bytes[4] = version;
    if (payload >= 8) {
        StoreU64(bytes, 16, sequence);
    }
    if (payload > 14) {
        bytes[30] = flag;
    }
    return bytes;
}

TEST(PeerDatagrams, ReadsVideoDatagramsWithALongEnoughPayloadOnly) {
    const auto video = ParsePeerDatagram(VideoDatagramBytes(77, 1));
    ASSERT_TRUE(std::holds_alternative<VideoDatagram>(video));
    EXPECT_EQ(std::get<VideoDatagram>(video).sequence, 77u);
    EXPECT_EQ(std::get<VideoDatagram>(video).flag, 1);
    EXPECT_EQ(ParsePeerDatagram(VideoDatagramBytes(77, 0)).index(), video.index());
    // A 33-byte payload is refused while 34 is read, so 34 is the shortest payload accepted.
    EXPECT_TRUE(
        std::holds_alternative<UnknownDatagram>(ParsePeerDatagram(VideoDatagramBytes(77, 0, 33))));
    EXPECT_TRUE(
        std::holds_alternative<UnknownDatagram>(ParsePeerDatagram(VideoDatagramBytes(77, 0, 0))));
    EXPECT_TRUE(std::holds_alternative<UnknownDatagram>(
        ParsePeerDatagram(VideoDatagramBytes(77, 0, 34, 2))));
}

TEST(VideoSequenceGaps, ReportsForwardJumpsNotFlaggedOnes) {
    VideoSequenceGaps gaps;
    // The first observation has nothing to compare with, so it never reports.
    EXPECT_FALSE(gaps.Observe({5, 0}));
    const auto gap = gaps.Observe({9, 0});
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->expected, 6u);
    EXPECT_EQ(gap->received, 9u);
    EXPECT_FALSE(gaps.Observe({10, 0}));
    // Ten to twenty skips 11 to 19, but the flag suppresses the report.
    EXPECT_FALSE(gaps.Observe({20, 1}));
    // Backwards is no gap, and it becomes the new last sequence.
    EXPECT_FALSE(gaps.Observe({3, 0}));
    // After 3, a 5 skips 4, so the backward 3 did become the last sequence.
    EXPECT_TRUE(gaps.Observe({5, 0}));
}

TEST(CandidateAddress, DialsOnlyAddressesThatCanBeThePeer) {
    const std::vector<std::string> own = {"10.0.1.2", "192.168.7.7"};
    const struct {
        const char* ip;
        bool diallable;
    } cases[] = {
        {"10.0.1.3", true},     {"198.51.100.2", true},     {"172.20.0.4", true},
        {"100.64.1.2", true},   {"223.255.255.254", true},  {"10.0.1.2", false},
        {"192.168.7.7", false}, {"0.0.0.0", false},         {"127.0.0.1", false},
        {"127.8.9.10", false},  {"224.0.0.1", false},       {"239.255.255.250", false},
        {"240.0.0.1", false},   {"255.255.255.255", false}, {"", false},
        {"example.org", false}, {"10.0.1", false},          {"10.0.1.3:9876", false},
        {"::1", false},         {" 10.0.1.3", false},       {"010.000.001.003", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiallableCandidateAddress(c.ip, own).has_value(), c.diallable) << c.ip;
    }
}

}  // namespace
}  // namespace velmor
