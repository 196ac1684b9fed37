/*
 * Tests the JSON lines exchanged with the signalling server and the buffer that splits received
 * bytes into lines. Compose functions build the outgoing messages, each followed by a line feed
 * except the UDP probe. ParseServerLine turns one incoming line into a variant: RegisterAck,
 * ServerError, PeerInfo, OtherServerMessage or MalformedServerLine. SignallingLineBuffer collects
 * bytes across calls to Append; NextLine then hands out each complete line. Append returns false
 * once a line grows past kMaxLineBytes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/signalling_messages.h"

namespace velmor {
namespace {

TEST(SignallingMessages, ComposesTheLinesTheServerReads) {
    // The port is written as a JSON number, not as a string, and every composed line ends with one
    // line feed.
    EXPECT_EQ(ComposeRegisterLine("123456789", "192.168.1.20", 9876),
              "{\"type\":\"register\",\"id\":\"123456789\",\"lan_ip\":\"192.168.1.20\","
              "\"lan_port\":9876}\n");
    EXPECT_EQ(ComposeHeartbeatLine(), "{\"type\":\"heartbeat\"}\n");
    // 20 bytes of JSON plus the line feed make 21.
    EXPECT_EQ(ComposeHeartbeatLine().size(), 21u);
    EXPECT_EQ(ComposeConnectRequestLine("555666777"),
              "{\"type\":\"connect_request\",\"target_id\":\"555666777\"}\n");
    // A probe carries no line feed, so the next test appends one before checking it as a line.
    EXPECT_EQ(ComposeUdpProbe("123456789", "t0k"),
              "{\"type\":\"udp_probe\",\"id\":\"123456789\",\"token\":\"t0k\"}");
}

// A value with quotes, backslashes or a line feed must stay one value on one line: a
// server's token is outside text, and a raw line feed would split the message.
TEST(SignallingMessages, EscapesValuesSoEachMessageStaysOneObjectOnOneLine) {
    // Pasted in raw, the tail of this value would close the string and add a second "type" key to
    // the object.
    const std::string hostile = "a\"b\\c\nd\",\"type\":\"connect_request";
    const std::vector<std::pair<std::string, std::string>> composed = {
        {ComposeConnectRequestLine(hostile), "target_id"},
        {ComposeUdpProbe("1", hostile) + "\n", "token"},
        {ComposeRegisterLine(hostile, "x", 9876), "id"},
    };
    for (const auto& [line, key] : composed) {
        SCOPED_TRACE(line);
        // The only line feed must be the final one, so the line feed inside the value has to be
        // escaped.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        // With exceptions turned off, text that fails to parse is not an object, so the check
        // below catches it without throwing.
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed[key], hostile);
    }
}

TEST(SignallingMessages, ReadsRegisterAckAndErrors) {
    const auto ack = ParseServerLine(R"({"type":"register_ack","token":"abc"})");
    ASSERT_TRUE(std::holds_alternative<RegisterAck>(ack));
    EXPECT_EQ(std::get<RegisterAck>(ack).token, "abc");
    // A register_ack without a token is still accepted, and its token is empty.
    const auto bare = ParseServerLine(R"({"type":"register_ack"})");
    ASSERT_TRUE(std::holds_alternative<RegisterAck>(bare));
    EXPECT_EQ(std::get<RegisterAck>(bare).token, "");

    // An escaped quote is part of the value, not its end.
    const auto error = ParseServerLine(R"({"message":"say \"no\"","type":"error"})");
    ASSERT_TRUE(std::holds_alternative<ServerError>(error));
    EXPECT_EQ(std::get<ServerError>(error).message, "say \"no\"");

    // Unknown types with fields of any shape, and objects with no type at all, are passed on as
    // other messages rather than refused.
    EXPECT_TRUE(std::holds_alternative<OtherServerMessage>(
        ParseServerLine(R"({"type":"welcome","motd":[1,2]})")));
    EXPECT_TRUE(std::holds_alternative<OtherServerMessage>(ParseServerLine(R"({"id":"1"})")));
}

TEST(SignallingMessages, RefusesLinesThatAreNotObjectsOrHaveWrongTypes) {
    // Lines that are refused: not JSON, JSON that is not an object, a non-string type, and a known
    // field holding the wrong kind of value, including null.
    const char* lines[] = {
        "",
        "not json",
        R"({"type":"register_ack")",
        R"(["type","register_ack"])",
        R"("register_ack")",
        R"({"type":7})",
        R"({"type":"register_ack","token":12})",
        R"({"type":"error","message":null})",
        R"({"type":"peer_info","session_id":5})",
        R"({"type":"peer_info","role":["viewer"]})",
        "{\"type\":\"error\",\"message\":\"\xff\xfe\"}",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(std::holds_alternative<MalformedServerLine>(ParseServerLine(line))) << line;
    }
}

TEST(SignallingMessages, ReadsAnIntroductionWithItsCandidatesInOrder) {
    const auto message = ParseServerLine(
        R"({"type":"peer_info","session_id":"s1","session_token":"tok","peer_id":"555666777",)"
        R"("role":"viewer","candidates":[{"type":"host","ip":"10.0.1.2","port":9876},)"
        R"({"type":"srflx","ip":"198.51.100.2","port":40000}]})");
    ASSERT_TRUE(std::holds_alternative<PeerInfo>(message));
    const auto& info = std::get<PeerInfo>(message);
    EXPECT_EQ(info.sessionId, "s1");
    EXPECT_EQ(info.sessionToken, "tok");
    EXPECT_EQ(info.peerId, "555666777");
    EXPECT_EQ(info.role, "viewer");
    ASSERT_EQ(info.candidates.size(), 2u);
    EXPECT_EQ(info.candidates[0].type, "host");
    EXPECT_EQ(info.candidates[0].ip, "10.0.1.2");
    EXPECT_EQ(info.candidates[0].port, 9876);
    EXPECT_EQ(info.candidates[1].type, "srflx");
    EXPECT_EQ(info.candidates[1].port, 40000);
}

// Ports must be real ports: a quoted, fractional, zero, negative or too large value would
// otherwise turn into some other port.
TEST(SignallingMessages, DropsCandidatesWithoutAnAddressOrAUsablePort) {
    // Each case is one candidate, paired with whether it should survive parsing.
    const struct {
        const char* candidate;
        bool kept;
    } cases[] = {
        {R"({"type":"host","ip":"10.0.0.1","port":1})", true},
        {R"({"type":"host","ip":"10.0.0.1","port":65535})", true},
        {R"({"ip":"10.0.0.1","port":9876})", true},
        {R"({"type":"host","ip":"10.0.0.1","port":"9876"})", false},
        {R"({"type":"host","ip":"10.0.0.1","port":65536})", false},
        {R"({"type":"host","ip":"10.0.0.1","port":70000})", false},
        {R"({"type":"host","ip":"10.0.0.1","port":0})", false},
        {R"({"type":"host","ip":"10.0.0.1","port":-1})", false},
        {R"({"type":"host","ip":"10.0.0.1","port":9876.5})", false},
        {R"({"type":"host","ip":"10.0.0.1"})", false},
        {R"({"type":"host","port":9876})", false},
        {R"({"type":"host","ip":"","port":9876})", false},
        {R"({"type":"host","ip":7,"port":9876})", false},
        {R"({"type":3,"ip":"10.0.0.1","port":9876})", false},
        {R"("10.0.0.1")", false},
    };
    for (const auto& c : cases) {
        const std::string line =
            std::string(R"({"type":"peer_info","candidates":[)") + c.candidate + "]}";
        const auto message = ParseServerLine(line);
        // A bad candidate never refuses the whole introduction. Only that candidate is dropped, so
        // a kept port is a whole number from 1 to 65535, the ip is a non-empty string, and the
        // type may be missing but must be a string when present.
        ASSERT_TRUE(std::holds_alternative<PeerInfo>(message)) << c.candidate;
        EXPECT_EQ(std::get<PeerInfo>(message).candidates.size(), c.kept ? 1u : 0u) << c.candidate;
    }
    // A candidates object instead of an array leaves the list empty.
    const auto notAList = ParseServerLine(R"({"type":"peer_info","candidates":{"ip":"1.2.3.4"}})");
    ASSERT_TRUE(std::holds_alternative<PeerInfo>(notAList));
    EXPECT_TRUE(std::get<PeerInfo>(notAList).candidates.empty());
}

// Pulls out every complete line without its line feed, stopping when only a partial line remains.
std::vector<std::string> Drain(SignallingLineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.NextLine(line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SignallingLineBuffer, GivesCompleteLinesAcrossReceives) {
    SignallingLineBuffer buffer;
    ASSERT_TRUE(buffer.Append("{\"a\":1}\n{\"b\""));
    EXPECT_EQ(Drain(buffer), std::vector<std::string>{"{\"a\":1}"});
    ASSERT_TRUE(buffer.Append(":2}\n\n"));
    // Two line feeds in a row give an empty line between them.
    EXPECT_EQ(Drain(buffer), (std::vector<std::string>{"{\"b\":2}", ""}));
    // Bytes from a zero byte on are not text.
    ASSERT_TRUE(buffer.Append(std::string("x\n\0y\n", 5)));
    // "x\n" gives "x"; the bytes from the zero byte on are dropped, so "y" never comes out.
    EXPECT_EQ(Drain(buffer), std::vector<std::string>{"x"});
}

TEST(SignallingLineBuffer, RefusesALineLongerThanTheLimitWholeOrInPieces) {
    const size_t limit = SignallingLineBuffer::kMaxLineBytes;
    {
        SignallingLineBuffer buffer;
        // Exactly kMaxLineBytes before the line feed is still accepted.
        EXPECT_TRUE(buffer.Append(std::string(limit, 'a') + "\n"));
        EXPECT_EQ(Drain(buffer).front().size(), limit);
    }
    {
        SignallingLineBuffer buffer;
        // One overlong line refuses the whole Append, even though complete lines come before and
        // after it.
        EXPECT_FALSE(buffer.Append("ok\n" + std::string(limit + 1, 'a') + "\nmore\n"));
    }
    {
        SignallingLineBuffer buffer;
        bool accepted = true;
        // Draining after each 1000-byte piece frees nothing, since no line feed ever arrives. The
        // loop sends just past the limit, so a refusal must come by then.
        for (size_t sent = 0; accepted && sent <= limit; sent += 1000) {
            accepted = buffer.Append(std::string(1000, 'a'));
            Drain(buffer);
        }
        EXPECT_FALSE(accepted);
    }
}

}  // namespace
}  // namespace velmor
