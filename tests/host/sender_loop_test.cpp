#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/broadcast_engine.h"
#include "host/sender_loop.h"
#include "protocol/session_stream_reader.h"
#include "tests/support/socket_pair.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Collects the tile frames a viewer receives, on its own thread.
class FrameCollector {
  public:
    explicit FrameCollector(int socket)
        : thread_([this, socket] {
              SessionStreamReader reader(
                  StreamReaderRole::kViewer, [socket](std::span<uint8_t> bytes) {
                      return recv(socket, bytes.data(), bytes.size(), MSG_WAITALL) ==
                             static_cast<ssize_t>(bytes.size());
                  });
              for (;;) {
                  auto message = reader.ReadNext();
                  if (!message || message->verdict == MessageVerdict::kEndSession) {
                      return;
                  }
                  std::lock_guard lock(mutex_);
                  ++messages_;
                  if (const auto* frame = std::get_if<FrameHeader>(&message->header)) {
                      frames_.push_back(*frame);
                  }
              }
          }) {}
    ~FrameCollector() { thread_.join(); }

    std::vector<FrameHeader> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Waits (bounded) until `count` frames came.
    std::vector<FrameHeader> WaitFor(size_t count) {
        WaitUntil([&] { return frames_.size() >= count; });
        return Frames();
    }
    // Waits (bounded) until more than `count` messages of any kind came.
    void WaitForMoreThan(size_t count) {
        WaitUntil([&] { return messages_ > count; });
    }

  private:
    void WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (done()) {
                    return;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::mutex mutex_;
    size_t messages_ = 0;
    std::vector<FrameHeader> frames_;
    std::thread thread_;
};

FrameHeader TileFrame(uint64_t sequence, bool keyframe) {
    FrameHeader header;
    header.width = 128;
    header.height = 64;
    header.frameSequence = sequence;
    header.keyframe = keyframe ? 1 : 0;
    header.wireSize = 4;
    header.rawSize = 4;
    return header;
}

// The sender starts a viewer at a key frame, and holds a frame while the bytes the
// viewer has not acknowledged exceed the gate.
TEST(SenderLoopTest, StartsAtAKeyFrameAndHoldsFramesAtTheAcknowledgementGate) {
    test::SocketPair sockets = test::SocketPair::Local();
    HostBroadcastEngine& engine = HostBroadcastEngine::Instance();
    engine.Latch().Reset();
    HostCaptureSession& capture = engine.Capture();
    capture.bytesInFlight = 0;

    HostConnectionState state;
    state.telemetryOwner = true;
    // Plain bytes: the sender's logic does not depend on the encryption under it.
    std::atomic<size_t> sent{0};
    SessionSender sender(
        state.sendMutex, [socket = sockets.Second(), &sent](std::span<const uint8_t> bytes) {
            const bool whole = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
            ++sent;
            return whole;
        });
    SenderContext context{sockets.Second(), "DirectLanHost", state, sender, engine};
    std::thread loop([&] { SenderLoop(context); });
    FrameCollector viewer(sockets.First());
    const std::vector<uint8_t> payload{1, 2, 3, 4};
    const std::atomic<bool> encoding{true};
    // The sender has finished the pass in which it took the latched frame once the
    // viewer has read everything sent so far and one message more: an idle sender sends
    // a keep-alive on every pass.
    const auto waitForTheSendersNextPass = [&] {
        engine.Latch().WaitForTaken(encoding, 5s);
        viewer.WaitForMoreThan(sent);
    };

    engine.Latch().Publish(TileFrame(1, false), payload);
    waitForTheSendersNextPass();
    EXPECT_TRUE(viewer.Frames().empty()) << "a delta frame cannot start a stream";

    engine.Latch().Publish(TileFrame(2, true), payload);
    auto frames = viewer.WaitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frameSequence, 2u);
    EXPECT_EQ(frames[0].keyframe, 1);

    capture.bytesInFlight = 1'000'000;
    engine.Latch().Publish(TileFrame(3, false), payload);
    // The gate holds the frame on real time, never longer than half a second, so the
    // check follows the sender's taking the frame rather than waiting for nothing.
    engine.Latch().WaitForTaken(encoding, 5s);
    EXPECT_EQ(viewer.Frames().size(), 1u) << "held at the gate";
    capture.bytesInFlight = 0;
    frames = viewer.WaitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frameSequence, 3u);

    state.running = false;
    engine.Latch().WakeSenders();
    loop.join();
    shutdown(sockets.Second(), SHUT_RDWR);
}

}  // namespace
}  // namespace velmor
