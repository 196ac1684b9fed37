/*
 * Runs pairs of SecureChannel through handshake, streaming, record-size, concurrency, failure and
 * deadline tests, most of them over both a local socket pair and loopback TCP. HandshakeBoth runs
 * the responder on a thread of its own because each end blocks until the other answers. After the
 * handshake, tests use SendAll, RecvAll or SendAllBefore, or read the raw socket to see records as
 * they are on the wire. Hand-made peers write first messages directly to test the responder's
 * limits, and captured logs check that each outcome is reported exactly once. Both ends share the
 * process's static key, so each peer fingerprint equals the local one.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/formatting.h"
#include "foundation/crypto/length_prefix.h"
#include "foundation/crypto/secure_channel.h"
#include "foundation/crypto/static_key.h"
#include "foundation/socket_io.h"
#include "platform/clock.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/socket_pair.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using test::CountOf;
using test::LogFileCapture;
using test::ReceiveTimeoutOf;
using test::SocketPair;

enum class Link { kLocal, kLoopbackTcp };

SocketPair Connect(Link link) {
    return link == Link::kLocal ? SocketPair::Local() : SocketPair::LoopbackTcp();
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The i >> 9 term shifts the value every 512 positions, so data misplaced by a multiple of
        // 256 still differs: i=0 gives seed, and i=512 gives seed + 1, because 512 * 131 wraps to
        // 0.
        bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    }
    return bytes;
}

std::string OwnFingerprint() {
    const auto& key = crypto::LocalStaticKey().publicKey;
    // Hex of the first 8 key bytes, 16 characters, in the form PeerFingerprint returns and the
    // established log line shows before its ellipsis.
    return fmt::format("{:02x}", fmt::join(key.begin(), key.begin() + 8, ""));
}

// Runs the responder on the second socket in a thread of its own while the first socket
// initiates; true when both ends report success.
bool HandshakeBoth(SocketPair& sockets, SecureChannel& initiator, SecureChannel& responder) {
    bool responderOk = false;
    // The responder needs its own thread because each Handshake blocks on the other's message;
    // joining before the results are combined keeps responderOk from being read while it is being
    // written.
    std::thread responderThread(
        [&] { responderOk = responder.Handshake(sockets.Second(), false, "DirectLanHost"); });
    const bool initiatorOk = initiator.Handshake(sockets.First(), true, "CLIENT");
    responderThread.join();
    return initiatorOk && responderOk;
}

bool NothingWaiting(int socket) {
    uint8_t byte = 0;
    // A waiting byte is consumed, and a closed peer makes recv return 0, which counts as not
    // empty; only EAGAIN means nothing is buffered.
    return recv(socket, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

class SecureChannelTest : public ::testing::TestWithParam<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, SecureChannelTest,
                         ::testing::Values(Link::kLocal, Link::kLoopbackTcp), [](const auto& info) {
                             return info.param == Link::kLocal ? "Socketpair" : "LoopbackTcp";
                         });

TEST_P(SecureChannelTest, HandshakeEstablishesBothEndsWithTheProcessKey) {
    LogFileCapture log;
    // Two rounds on fresh sockets show that the fingerprint stays the same from one handshake to
    // the next.
    for (int round = 0; round < 2; ++round) {
        SocketPair sockets = Connect(GetParam());
        SecureChannel initiator, responder;
        ASSERT_TRUE(HandshakeBoth(sockets, initiator, responder));
        EXPECT_TRUE(initiator.IsEstablished());
        EXPECT_TRUE(responder.IsEstablished());
        // Both ends live in this process, and every handshake uses its one static key.
        EXPECT_EQ(initiator.PeerFingerprint(), OwnFingerprint());
        EXPECT_EQ(responder.PeerFingerprint(), OwnFingerprint());
        // After a successful handshake, each socket's receive time-out reads test::kHangLimit.
        EXPECT_EQ(ReceiveTimeoutOf(sockets.First()), test::kHangLimit);
        EXPECT_EQ(ReceiveTimeoutOf(sockets.Second()), test::kHangLimit);
    }
    const std::string text = log.Finish();
    for (const char* line : {
             "[SECURE] CLIENT: handshake message out, 64 bytes",
             "[SECURE] DirectLanHost: handshake message in, 64 bytes",
             "[SECURE] DirectLanHost: handshake message out, 128 bytes",
             "[SECURE] CLIENT: handshake message in, 128 bytes",
             "[SECURE] CLIENT: handshake message out, 64 bytes",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const std::string established = fmt::format(
        "encrypted session established (Noise XX, AES-256-GCM, peer {}\u2026)", OwnFingerprint());
    EXPECT_NE(text.find("[SECURE] CLIENT: " + established), std::string::npos) << text;
    EXPECT_NE(text.find("[SECURE] DirectLanHost: " + established), std::string::npos);
}

TEST_P(SecureChannelTest, StreamsArriveIntactInBothDirections) {
    SocketPair sockets = Connect(GetParam());
    SecureChannel initiator, responder;
    ASSERT_TRUE(HandshakeBoth(sockets, initiator, responder));

    // The sizes straddle the 32768-byte record limit and go past 1 MiB, so messages split across
    // several records.
    const std::vector<size_t> sizes = {1, 100, 32767, 32768, 32769, 65536, (1 << 20) + 3};
    // Each side sends every message and reads the other's, in reads that do not line up
    // with records.
    auto run = [&](SecureChannel& own, uint8_t ownSeed, uint8_t peerSeed, bool& ok) {
        // Sending runs on its own thread so that both ends can push megabytes at once without each
        // stalling until the other reads.
        std::thread sender([&] {
            for (size_t size : sizes) {
                const Bytes message = Pattern(size, ownSeed);
                EXPECT_TRUE(own.SendAll(message.data(), message.size()));
            }
        });
        ok = true;
        for (size_t size : sizes) {
            Bytes received(size);
            for (size_t offset = 0; offset < size;) {
                // Pieces run from 1000 to 1006 bytes, for example 1000 at offset 0 and then 1006
                // at offset 1000 (1000 % 7 = 6), so they never line up with records.
                const size_t piece = std::min<size_t>(size - offset, 1000 + offset % 7);
                // Once ok is false, the && skips further reads, so a failure does not block
                // waiting for data that may never come.
                ok = ok && own.RecvAll(received.data() + offset, piece);
                offset += piece;
            }
            ok = ok && received == Pattern(size, peerSeed);
        }
        sender.join();
    };
    bool firstOk = false, secondOk = false;
    std::thread firstSide([&] { run(initiator, 1, 2, firstOk); });
    // Both ends run the same routine with their seeds swapped, so each checks the pattern the
    // other sent.
    run(responder, 2, 1, secondOk);
    firstSide.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
}

TEST_P(SecureChannelTest, SendsBecomeRecordsOfAtMost32768Bytes) {
    SocketPair sockets = Connect(GetParam());
    SecureChannel initiator, responder;
    ASSERT_TRUE(HandshakeBoth(sockets, initiator, responder));

    const struct {
        size_t size;
        std::vector<uint32_t> recordLengths;
    } cases[] = {{0, {}}, {1, {17}}, {32768, {32784}}, {32769, {32784, 17}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes message = Pattern(c.size, 9);
        ASSERT_TRUE(initiator.SendAll(message.data(), message.size()));
        for (uint32_t expected : c.recordLengths) {
            crypto::LengthPrefix header{};
            // Reading the raw socket, rather than the responder channel, shows each length prefix
            // as it was sent.
            ASSERT_TRUE(SocketRecvAll(sockets.Second(), header));
            EXPECT_EQ(crypto::DecodeLengthPrefix(header), expected);
            Bytes body(crypto::DecodeLengthPrefix(header));
            ASSERT_TRUE(SocketRecvAll(sockets.Second(), body));
        }
        // No extra record or stray byte follows the expected ones.
        EXPECT_TRUE(NothingWaiting(sockets.Second()));
    }
}

TEST_P(SecureChannelTest, ConcurrentSendersNeverInterleave) {
    SocketPair sockets = Connect(GetParam());
    SecureChannel initiator, responder;
    ASSERT_TRUE(HandshakeBoth(sockets, initiator, responder));

    constexpr int kSenders = 4;
    constexpr int kMessagesEach = 25;
    constexpr size_t kMessageSize = 40000;  // two records each
    std::vector<std::thread> senders;
    for (int id = 0; id < kSenders; ++id) {
        // Each sender fills its message with its own id, so bytes from two senders mixed in one
        // 40000-byte read show up as a byte differing from the first.
        senders.emplace_back([&, id] {
            const Bytes message(kMessageSize, static_cast<uint8_t>(id));
            for (int i = 0; i < kMessagesEach; ++i) {
                EXPECT_TRUE(initiator.SendAll(message.data(), message.size()));
            }
        });
    }
    int received[kSenders] = {};
    for (int i = 0; i < kSenders * kMessagesEach; ++i) {
        Bytes message(kMessageSize);
        ASSERT_TRUE(responder.RecvAll(message.data(), message.size()));
        const uint8_t id = message[0];
        ASSERT_LT(id, kSenders);
        ASSERT_EQ(std::count(message.begin(), message.end(), id),
                  static_cast<ptrdiff_t>(kMessageSize))
            << "message " << i << " mixes senders";
        ++received[id];
    }
    for (auto& sender : senders) {
        sender.join();
    }
    // Each sender's 25 messages arrived whole, with none lost or counted twice.
    for (int count : received) {
        EXPECT_EQ(count, kMessagesEach);
    }
}

TEST_P(SecureChannelTest, PeerThatHangsUpFailsTheHandshakeAndTimeoutIsLeftAlone) {
    LogFileCapture log;
    SocketPair sockets = Connect(GetParam());
    SecureChannel responder;
    bool established = true;
    std::thread responderThread(
        [&] { established = responder.Handshake(sockets.Second(), false, "VpsRelayHost"); });
    // Closing the initiator's end leaves the responder reading an ended stream, so its handshake
    // fails.
    sockets.CloseFirst();
    responderThread.join();

    EXPECT_FALSE(established);
    EXPECT_FALSE(responder.IsEstablished());
    // The failed handshake still leaves the receive time-out at test::kHangLimit.
    EXPECT_EQ(ReceiveTimeoutOf(sockets.Second()), test::kHangLimit);
    EXPECT_EQ(CountOf(log.Finish(),
                      "[SECURE] VpsRelayHost: handshake did not establish - dropping connection."),
              1u);
}

// A peer that sends a byte now and then, each well within any per-receive time-out,
// must not hold the connection: the handshake as a whole ends 15 s after it began.
TEST_P(SecureChannelTest, DrippingPeerIsCutOffFifteenSecondsAfterTheHandshakeBegan) {
    platform::ManualClock clock;
    // The handshake reads this clock, so its deadline moves only when the test advances it.
    platform::ScopedClockOverride useClock(clock);
    SocketPair sockets = Connect(GetParam());
    SecureChannel responder;
    std::atomic<bool> ended{false};
    bool established = true;
    std::thread responderThread([&] {
        established = responder.Handshake(sockets.Second(), false, "DirectLanHost");
        ended = true;
    });
    // Announces a 48-byte first message, which the responder then waits to complete.
    const crypto::LengthPrefix header = crypto::EncodeLengthPrefix(48);
    ASSERT_TRUE(SocketSendAll(sockets.First(), header));
    // Five-second steps: the handshake is still waiting after the second (10 s) and has
    // given up after the third (15 s). 48 bytes never all arrive.
    int drips = 0;
    // Each step waits until a thread sleeps on the manual clock, sends one byte, then advances 5
    // s; the cap of 8, or WaitForSleepers returning false, ends the loop if the deadline never
    // fires.
    while (!ended && drips < 8 && clock.WaitForSleepers(1)) {
        const uint8_t byte = 0xEE;
        ASSERT_EQ(send(sockets.First(), &byte, 1, MSG_NOSIGNAL), 1);
        ++drips;
        clock.AdvanceMs(5000);
    }
    // Read before the close below, so the result reflects the deadline and not the close.
    const bool endedWhileDripping = ended;
    sockets.CloseFirst();  // frees a responder that would otherwise wait on
    responderThread.join();
    EXPECT_TRUE(endedWhileDripping);
    // After the third 5 s advance the clock reads 15 s, and the handshake has ended.
    EXPECT_EQ(drips, 3);
    EXPECT_FALSE(established);
}

// A responder facing a peer that writes message 1 by hand.
struct HandMadeFirstMessage {
    const char* name;
    uint32_t length;
    Bytes body;
    // Lines that must each appear exactly once, and lines that must not appear at all.
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
};

Bytes ValidKeyThen(size_t size) {
    const auto key = crypto::KeyPair::Generate().publicKey;
    Bytes body(key.begin(), key.end());
    // Pads a freshly generated public key with 0xEE up to size, so the message begins with a valid
    // point followed by filler.
    body.resize(size, 0xEE);
    return body;
}

TEST(SecureChannelHandshakeTest, HandMadeFirstMessages) {
    // 63 is one byte under the 64 the responder needs; 32832 is the longest first message that is
    // read, and 32833 is refused from its prefix; 64 bytes of 0x33 are not a P-256 point.
    const HandMadeFirstMessage cases[] = {
        {"too short",
         63,
         Bytes(63, 1),
         {"[SECURE] DirectLanHost: handshake message in, 63 bytes",
          "[SECURE] DirectLanHost: handshake read failed: [Error code: 600] Msg 1 too short (need "
          "64+ bytes)"},
         {}},
        {"longest allowed",
         32832,
         ValidKeyThen(32832),
         {"[SECURE] DirectLanHost: handshake message in, 32832 bytes",
          "[SECURE] DirectLanHost: handshake message out, 128 bytes"},
         {}},
        // Refused from the length alone: the body is sent but never read.
        {"one byte too long", 32833, ValidKeyThen(32833), {}, {"handshake message in"}},
        {"not a curve point",
         64,
         Bytes(64, 0x33),
         {"[SECURE] DirectLanHost: handshake read failed: [Error code: 600] Peer public key is "
          "not a point on P-256"},
         {"handshake message out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogFileCapture log;
        SocketPair sockets = SocketPair::Local();
        SecureChannel responder;
        bool established = true;
        std::thread responderThread([&] {
            established = responder.Handshake(sockets.Second(), false, "DirectLanHost");
            // As the owner closes a failed connection, so the hand-made peer sees the end.
            shutdown(sockets.Second(), SHUT_RDWR);
        });
        const crypto::LengthPrefix header = crypto::EncodeLengthPrefix(c.length);
        // Header and body go out in one call; in the refused case the body sits unread in the
        // socket.
        ASSERT_TRUE(SocketSendAll(sockets.First(), header, c.body));
        // Take message 2 if one comes, then hang up so the responder cannot wait for 3.
        crypto::LengthPrefix reply{};
        // This fails when the responder shut its socket without replying; otherwise message 2 is
        // drained before the hang-up.
        if (SocketRecvAll(sockets.First(), reply)) {
            Bytes message2(crypto::DecodeLengthPrefix(reply));
            EXPECT_TRUE(SocketRecvAll(sockets.First(), message2));
        }
        sockets.CloseFirst();
        responderThread.join();
        // No case establishes, since this peer never sends message 3.
        EXPECT_FALSE(established);
        const std::string lines = log.Finish();
        for (const auto& line : c.logged) {
            EXPECT_EQ(CountOf(lines, line), 1u) << line;
        }
        for (const auto& line : c.notLogged) {
            EXPECT_EQ(CountOf(lines, line), 0u) << line;
        }
        // The failure is reported exactly once, including the longest-allowed case, where a reply
        // was sent.
        EXPECT_EQ(
            CountOf(lines,
                    "[SECURE] DirectLanHost: handshake did not establish - dropping connection."),
            1u);
    }
}

// A peer that stops reading holds a send only until its deadline, and the bytes sent
// before it stay sent.
TEST_P(SecureChannelTest, ASendThePeerDoesNotTakeEndsAtItsDeadline) {
    SocketPair sockets = Connect(GetParam());
    SecureChannel initiator, responder;
    ASSERT_TRUE(HandshakeBoth(sockets, initiator, responder));
    const Bytes message = Pattern(64 << 20, 3);  // far more than both socket buffers hold
    const auto start = std::chrono::steady_clock::now();
    // The deadline is an absolute steady-clock value in nanoseconds: now plus 200,000,000 ns, that
    // is 200 ms.
    EXPECT_FALSE(initiator.SendAllBefore(message.data(), message.size(),
                                         platform::SteadyNowNs() + 200'000'000));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The bytes sent before the deadline stay readable at the peer.
    EXPECT_FALSE(NothingWaiting(sockets.Second()));
}

TEST(SecureChannelStateTest, UnestablishedChannelOnlyAcceptsEmptySends) {
    SocketPair sockets = SocketPair::Local();
    SecureChannel channel;
    uint8_t byte = 1;
    // An empty send succeeds with no session, while any non-empty send or receive fails.
    EXPECT_TRUE(channel.SendAll(&byte, 0));
    EXPECT_FALSE(channel.SendAll(&byte, 1));
    EXPECT_FALSE(channel.RecvAll(&byte, 1));
    EXPECT_FALSE(channel.IsEstablished());
    // With no handshake there is no peer key, so the fingerprint is empty.
    EXPECT_EQ(channel.PeerFingerprint(), "");
    // The channel was never given either socket, and nothing reaches the pair.
    EXPECT_TRUE(NothingWaiting(sockets.Second()));
}

}  // namespace
}  // namespace velmor
