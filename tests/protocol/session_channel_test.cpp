/*
 * Runs the session sender and stream reader over a real secure channel on a loopback TCP pair. The
 * fixture completes both handshakes in SetUp, and each test then wraps the channels in send and
 * exact-read callbacks. One test sends every sample in both directions at once, with the host's
 * keep-alives racing its messages from a second thread. Others check that a skipped oversized
 * payload leaves the next message readable, and that a peer closing mid-payload ends reading with
 * an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/crypto/secure_channel.h"
#include "protocol/session_channel_io.h"
#include "tests/protocol/session_samples.h"
#include "tests/support/socket_pair.h"

namespace velmor {
namespace {

using test::SampleMessage;

// A host and a viewer end with an established channel each, as their connections hold
// them.
class SessionChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bool hostOk = false;
        // Each handshake waits for the other side's answer, so the host end runs on its own thread
        // while the viewer's runs here. Joining before the assert means hostOk is read only after
        // the thread has written it.
        std::thread host(
            [&] { hostOk = hostChannel_.Handshake(HostSocket(), false, "DirectLanHost"); });
        const bool viewerOk = viewerChannel_.Handshake(ViewerSocket(), true, "CLIENT");
        host.join();
        ASSERT_TRUE(hostOk && viewerOk);
    }

    // The pair's second end belongs to the host and the first to the viewer.
    int HostSocket() const { return sockets_.Second(); }
    int ViewerSocket() const { return sockets_.First(); }

    test::SocketPair sockets_ = test::SocketPair::LoopbackTcp();
    SecureChannel hostChannel_;
    SecureChannel viewerChannel_;
};

// Sends the samples from one thread while a second thread sends keep-alives on the same
// connection, as the push loops and the sender loop do.
void SendWithKeepAlives(SessionSender& sender, const std::vector<SampleMessage>& samples,
                        std::atomic<bool>& failed) {
    // Set once every sample has been handed to the sender, telling the keep-alive thread to stop.
    std::atomic<bool> done{false};
    std::thread keepAlives([&] {
        const auto keep = EncodeKeepAlive();
        while (!done) {
            // SendAndWait blocks until this keep-alive has been written, which paces the loop. A
            // refusal ends the thread and marks the whole run as failed.
            if (!sender.SendAndWait(keep)) {
                failed = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    for (const auto& sample : samples) {
        // Samples recorded as two calls go through SendHeaderThenPayload, so the header and its
        // payload are queued as one message.
        const bool sent =
            sample.sendCalls.size() == 1
                ? sender.Send(sample.sendCalls[0])
                : sender.SendHeaderThenPayload(sample.sendCalls[0], sample.sendCalls[1]);
        if (!sent) {
            failed = true;
        }
    }
    done = true;
    keepAlives.join();
    // A last keep-alive marks the end for the reader.
    sender.Send(EncodeKeepAlive());
}

// Reads every sample in order, passing over keep-alives wherever they came between.
void ReadSkippingKeepAlives(SessionStreamReader& reader, std::vector<SampleMessage> samples) {
    // Keep-alives are dropped from the expected list because the loop below passes over every
    // keep-alive it reads, including the ones the other thread added at unknown points.
    std::erase_if(samples, [](const SampleMessage& s) { return s.magic == kMagicKeepAlive; });
    size_t next = 0;
    while (next < samples.size()) {
        auto message = reader.ReadNext();
        ASSERT_TRUE(message) << message.error().message;
        // Every message, keep-alives included, must be accepted. A skipped or refused payload
        // would leave this loop out of step with the expected list.
        ASSERT_EQ(message->verdict, MessageVerdict::kAccepted)
            << std::hex << message->magic << " " << message->problem->message;
        if (message->magic == kMagicKeepAlive) {
            continue;
        }
        EXPECT_EQ(message->magic, samples[next].magic) << "message " << next;
        EXPECT_TRUE(message->payload == samples[next].payload) << "message " << next;
        ++next;
    }
}

TEST_F(SessionChannelTest, BothEndsSendAndReadEveryMessageAtOnce) {
    // ChannelSendAllBeforeOn and ChannelReadExactly adapt each channel to the callbacks the sender
    // and the reader take. The role names which end each reader serves.
    SessionSender hostSender(ChannelSendAllBeforeOn(hostChannel_));
    SessionSender viewerSender(ChannelSendAllBeforeOn(viewerChannel_));
    SessionStreamReader hostReader(StreamReaderRole::kHost, ChannelReadExactly(hostChannel_));
    SessionStreamReader viewerReader(StreamReaderRole::kViewer, ChannelReadExactly(viewerChannel_));
    std::atomic<bool> sendFailed{false};

    std::thread hostSends(
        [&] { SendWithKeepAlives(hostSender, test::HostToViewerSamples(), sendFailed); });
    std::thread viewerSends([&] {
        for (const auto& sample : test::ViewerToHostSamples()) {
            if (!viewerSender.Send(sample.sendCalls[0])) {
                sendFailed = true;
            }
        }
    });
    // All four loops run at once. The viewer reads on this thread, while the host's reading, the
    // host's sending and the viewer's sending each have their own thread, so neither direction
    // waits for the other.
    std::thread hostReads([&] { ReadSkippingKeepAlives(hostReader, test::ViewerToHostSamples()); });
    ReadSkippingKeepAlives(viewerReader, test::HostToViewerSamples());
    hostReads.join();
    hostSends.join();
    viewerSends.join();
    EXPECT_FALSE(sendFailed);
}

TEST_F(SessionChannelTest, SkippedPayloadLeavesTheStreamInStep) {
    SessionSender viewer(ChannelSendAllBeforeOn(viewerChannel_));
    // A chat header announcing 3000 bytes of text, followed by exactly those bytes. The host
    // reader is expected to skip this payload rather than fail.
    const auto oversizedChat =
        test::Cat(test::Vec(EncodeChatHeader({.textLength = 3000})), test::Pattern(3000, 1));
    ASSERT_TRUE(viewer.Send(oversizedChat));
    ASSERT_TRUE(viewer.Send(EncodeInputPacket({.msg = 0x101, .value = 0x41})));

    SessionStreamReader host(StreamReaderRole::kHost, ChannelReadExactly(hostChannel_));
    auto chat = host.ReadNext();
    ASSERT_TRUE(chat);
    // A successful result with kPayloadSkipped means the reader consumed all 3000 payload bytes.
    // The next read proves it by finding the input packet's header intact.
    EXPECT_EQ(chat->verdict, MessageVerdict::kPayloadSkipped);
    auto key = host.ReadNext();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->magic, kMagicInput);
    EXPECT_EQ(std::get<InputPacket>(key->header).value, 0x41u);
}

TEST_F(SessionChannelTest, PeerClosingEndsTheStreamWithAnError) {
    SessionSender host(ChannelSendAllBeforeOn(hostChannel_));
    const auto cursor = test::Pattern(1000, 2);
    // SendAndWait returns only once each part is written. That puts the header promising 1000
    // bytes, and just 10 of them, on the wire before the socket closes.
    ASSERT_TRUE(host.SendAndWait(EncodeCursorHeader({.packetLength = 1000})));
    ASSERT_TRUE(host.SendAndWait(std::span(cursor).first(10)));
    host.Stop();
    // Closing the host's end leaves the viewer 990 payload bytes short on a closed connection.
    // This must surface as kPlatformFailure, not as a message.
    sockets_.CloseSecond();

    SessionStreamReader viewer(StreamReaderRole::kViewer, ChannelReadExactly(viewerChannel_));
    auto message = viewer.ReadNext();
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().code, common::ErrorCode::kPlatformFailure);
}

}  // namespace
}  // namespace velmor
