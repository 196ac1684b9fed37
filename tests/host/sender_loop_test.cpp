#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_service.h"
#include "host/sender_loop.h"
#include "host/upstream_dispatcher.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "protocol/session_stream_reader.h"
#include "protocol/tile_frame_reader.h"
#include "tests/capture/encoded_video_decoder.h"
#include "tests/host/input_packets.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// What a viewer reads from its end of the socket.
SessionStreamReader ViewerReaderOn(int socket) {
    return SessionStreamReader(StreamReaderRole::kViewer, [socket](std::span<uint8_t> bytes) {
        return recv(socket, bytes.data(), bytes.size(), MSG_WAITALL) ==
               static_cast<ssize_t>(bytes.size());
    });
}

// Collects the tile frames a viewer receives, on its own thread.
class FrameCollector {
  public:
    explicit FrameCollector(int socket)
        : thread_([this, socket] {
              SessionStreamReader reader = ViewerReaderOn(socket);
              for (;;) {
                  auto message = reader.ReadNext();
                  if (!message || message->verdict == MessageVerdict::kEndSession) {
                      return;
                  }
                  std::lock_guard lock(mutex_);
                  ++messages_;
                  if (const auto* frame = std::get_if<FrameHeader>(&message->header)) {
                      frames_.push_back(*frame);
                      arrivals_.push_back(std::chrono::steady_clock::now());
                  }
              }
          }) {}
    ~FrameCollector() { thread_.join(); }

    std::vector<FrameHeader> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // When the frame at `index` (in the order of arrival) came.
    std::chrono::steady_clock::time_point ArrivalOf(size_t index) {
        std::lock_guard lock(mutex_);
        return arrivals_.at(index);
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
        test::WaitUntil([&] {
            std::lock_guard lock(mutex_);
            return done();
        });
    }

    std::mutex mutex_;
    size_t messages_ = 0;
    std::vector<FrameHeader> frames_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::thread thread_;
};

// A sender loop on a thread of its own that ends, and shuts the host's end of its
// socket, however a test ends; `unblock` frees a send the test holds. A viewer made
// before it outlives it, so the viewer's reads end with the loop rather than time out.
class RunningSenderLoop {
  public:
    explicit RunningSenderLoop(SenderContext& context, std::function<void()> unblock = {})
        : context_(context),
          unblock_(std::move(unblock)),
          thread_([this] { SenderLoop(context_); }) {}
    ~RunningSenderLoop() { End(); }
    RunningSenderLoop(const RunningSenderLoop&) = delete;
    RunningSenderLoop& operator=(const RunningSenderLoop&) = delete;

    void End() {
        if (!thread_.joinable()) {
            return;
        }
        if (unblock_) {
            unblock_();
        }
        context_.state.running = false;
        context_.engine.Latch().WakeSenders();
        thread_.join();
        shutdown(context_.socket, SHUT_RDWR);
    }

  private:
    SenderContext& context_;
    const std::function<void()> unblock_;
    std::thread thread_;
};

// How long the sender's gate holds a frame at most while the viewer acknowledges nothing.
constexpr auto kGateLimit = 498ms;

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

// The upstream reader's side of a connection whose viewer, on `socket`, speaks plain bytes.
UpstreamContext PlainUpstream(int socket, HostConnectionState& state, SessionSender& sender,
                              HostService& host, media::CallService& calls,
                              ActivityJournal& activity) {
    return {socket,
            "DirectLanHost",
            state,
            sender,
            [socket](std::span<uint8_t> bytes) {
                return recv(socket, bytes.data(), bytes.size(), MSG_WAITALL) ==
                       static_cast<ssize_t>(bytes.size());
            },
            host.engine,
            host.engine.StreamState(),
            host.engine.Interactions(),
            host.connections,
            calls,
            activity,
            host.privacy,
            [] { return HostIdentityText{}; },
            nullptr};
}

// The sender starts a viewer at a key frame, and holds a frame while the bytes the
// viewer has not acknowledged exceed the gate: for the gate's limit when no
// acknowledgement comes, and until the acknowledgement when one does. The
// acknowledgement travels as a viewer sends it, through the connection's upstream
// reader, which is what wakes the gate.
TEST(SenderLoopTest, StartsAtAKeyFrameAndHoldsFramesAtTheAcknowledgementGate) {
    // The upstream reader waits for the viewer's one message for as long as the test
    // takes.
    test::SocketPair sockets = test::SocketPair::Local();
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    HostBroadcastEngine& engine = host.engine;
    LinkTelemetry& telemetry = engine.Capture().Telemetry();

    HostConnectionState state;
    state.telemetryOwner = true;
    // Plain bytes: the sender's logic does not depend on the encryption under it.
    std::atomic<size_t> sent{0};
    SessionSender sender(
        [socket = sockets.Second(), &sent](std::span<const uint8_t> bytes, int64_t) {
            const bool whole = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
            ++sent;
            return whole;
        });
    SenderContext context{sockets.Second(), "DirectLanHost", state,
                          sender,           engine,          calls.hostCall.registry};
    RunningSenderLoop loop(context);
    UpstreamContext upstream =
        PlainUpstream(sockets.Second(), state, sender, host, calls, activity.journal);
    std::thread reader([&] { InputRecvLoop(upstream, "", false); });
    FrameCollector viewer(sockets.First());
    const std::vector<uint8_t> payload{1, 2, 3, 4};
    const std::atomic<bool> encoding{true};
    // The sender has finished the pass in which it took the latched frame once the
    // viewer has read everything sent so far and one message more: an idle sender sends
    // a keep-alive on every pass.
    const auto waitForTheSendersNextPass = [&] {
        engine.Latch().WaitForTaken(encoding, test::kHangLimit);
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

    // A megabyte the viewer has not acknowledged (sequence 1000, beyond anything sent),
    // and no acknowledgement: the frame leaves when the gate gives up, not before.
    telemetry.OnFrameSent(1000, 1'000'000, 0);
    const auto heldFrom = std::chrono::steady_clock::now();
    engine.Latch().Publish(TileFrame(3, false), payload);
    frames = viewer.WaitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frameSequence, 3u);
    EXPECT_GE(viewer.ArrivalOf(1) - heldFrom, kGateLimit) << "held at the gate";

    // A megabyte unacknowledged again each round; the viewer acknowledges it while the
    // next frame waits at the gate, and the acknowledgement lets it through. Held for the
    // whole limit, a frame would come no earlier than the limit after it was published;
    // a busy machine may keep the acknowledgement from the reader that long in one
    // round, never in every round until the hang limit.
    bool releasedByTheAcknowledgement = false;
    const auto giveUpAt = std::chrono::steady_clock::now() + test::kHangLimit;
    for (uint64_t round = 0; !releasedByTheAcknowledgement &&
                             std::chrono::steady_clock::now() < giveUpAt && !HasFailure();
         ++round) {
        const uint64_t unacknowledged = 1000 + round;
        if (round > 0)
            telemetry.OnFrameSent(unacknowledged, 1'000'000, 0);
        const auto releasedFrom = std::chrono::steady_clock::now();
        engine.Latch().Publish(TileFrame(4 + round, false), payload);
        // The sender took the frame and waits at the gate (or, on a machine too busy
        // for this thread to look in time, the gate already gave up on it).
        ASSERT_TRUE(test::WaitUntil([&] {
            return engine.Latch().LatchedFrameInSend() || viewer.Frames().size() >= 3 + round;
        }));
        const auto ack =
            EncodeInputPacket(test::Control(InputControlCode::FrameAck, 0, unacknowledged));
        ASSERT_EQ(send(sockets.First(), ack.data(), ack.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(ack.size()));
        frames = viewer.WaitFor(3 + round);
        ASSERT_EQ(frames.size(), 3 + round);
        EXPECT_EQ(frames[2 + round].frameSequence, 4 + round);
        releasedByTheAcknowledgement = viewer.ArrivalOf(2 + round) - releasedFrom < kGateLimit;
    }
    EXPECT_TRUE(releasedByTheAcknowledgement) << "no frame was released by the acknowledgement";

    loop.End();
    reader.join();
}

// A meeting guest that can show a shared screen gets nothing of the host's desktop while
// the host does not present, not even what was latched meanwhile; once the host
// presents, its stream restarts at a key frame made after that.
TEST(SenderLoopTest, AMeetingGuestGetsTheDesktopOnlyFromAKeyFrameAfterTheHostPresents) {
    test::LogCapture log;
    test::SocketPair sockets = test::SocketPair::Local();
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    HostBroadcastEngine& engine = host.engine;
    hostcall::CallRegistry& registry = calls.hostCall.registry;

    HostConnectionState state;
    state.meeting = true;
    registry.StartMeeting();
    state.participantId = registry.Join("guest", nullptr, /*meeting=*/true);
    state.shareCapable = true;
    state.callDevicesKnown = true;
    SessionSender sender([socket = sockets.Second()](std::span<const uint8_t> b, int64_t) {
        return send(socket, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    });
    SenderContext context{sockets.Second(), "DirectLanHost", state, sender, engine, registry};
    FrameCollector viewer(sockets.First());
    RunningSenderLoop loop(context);
    const std::vector<uint8_t> payload{1, 2, 3, 4};
    const std::atomic<bool> encoding{true};

    // Paused from its first pass: this key frame, latched before the host presents, is
    // never sent.
    ASSERT_TRUE(log.WaitFor(
        "DirectLanHost: host is not presenting - withholding the desktop from this meeting "
        "guest."));
    engine.Latch().Publish(TileFrame(1, true), payload);

    registry.SetHostPresenting(true);
    ASSERT_TRUE(
        log.WaitFor("DirectLanHost: host is presenting again - resuming the desktop "
                    "stream."));
    engine.Latch().Publish(TileFrame(2, false), payload);
    engine.Latch().WaitForTaken(encoding,
                                test::kHangLimit);  // released unsent: a key frame must come first
    engine.Latch().Publish(TileFrame(3, true), payload);
    const auto frames = viewer.WaitFor(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].frameSequence, 3u) << "the first frame is the key frame after presenting";

    loop.End();
    EXPECT_EQ(viewer.Frames().size(), 1u);
}

// A meeting guest's sender loop while the host does not present, its viewer's last byte
// read `silentForMs` before Start: the loop pauses at once and is left to the host's
// silence rule; what it sent is counted.
class PausedGuestLoop {
  public:
    explicit PausedGuestLoop(int64_t silentForMs)
        : sender_([this](std::span<const uint8_t>, int64_t) {
              ++sent_;
              return true;
          }) {
        state_.meeting = true;
        state_.shareCapable = true;
        state_.callDevicesKnown = true;
        state_.lastUpstreamMs = platform::SteadyNowMs() - silentForMs;
    }
    ~PausedGuestLoop() {
        state_.running = false;
        if (loop_.joinable()) {
            loop_.join();
        }
    }

    // The viewer's end of the connection, and the host's.
    int Viewer() const { return sockets_.First(); }
    int Host() const { return sockets_.Second(); }
    size_t Sent() const { return sent_; }
    void Start() {
        loop_ = std::thread([this] { SenderLoop(context_); });
    }
    void Join() { loop_.join(); }

  private:
    test::SocketPair sockets_ = test::SocketPair::Local();
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    HostService host_{calls_, clipboard_, activity_.journal};
    HostConnectionState state_;
    std::atomic<size_t> sent_{0};
    SessionSender sender_;
    SenderContext context_{sockets_.Second(), "DirectLanHost", state_,
                           sender_,           host_.engine,    calls_.hostCall.registry};
    std::thread loop_;
};

// The host ends a session whose viewer sent nothing for 15 s.
constexpr int64_t kViewerSilenceLimitMs = 15'000;

// A paused meeting guest gets nothing at all, not even the keep-alives an idle viewer
// gets many times a second: the loop is left paused until the host's silence rule ends
// it, half a second and several pause checks on, and nothing was sent meanwhile.
TEST(SenderLoopTest, APausedMeetingGuestGetsNotEvenAKeepAlive) {
    test::LogCapture log;
    PausedGuestLoop loop(kViewerSilenceLimitMs - 500);
    loop.Start();
    EXPECT_TRUE(log.WaitFor("withholding the desktop from this meeting guest"));
    EXPECT_TRUE(log.WaitFor("DirectLanHost: no traffic from viewer for"));
    loop.Join();
    EXPECT_EQ(loop.Sent(), 0u);
}

// A host whose reader fell behind the viewer's stream (a busy machine decoding the
// guest's camera) last took a byte long ago, but what the viewer sent since waits
// unread: the viewer is not silent, and the session goes on. Once nothing waits, the
// silence rule ends it.
TEST(SenderLoopTest, AViewerWhoseBytesWaitUnreadIsNotSilent) {
    test::LogCapture log;
    PausedGuestLoop loop(kViewerSilenceLimitMs * 2);
    const char report[] = "TABV";
    ASSERT_EQ(::send(loop.Viewer(), report, sizeof(report), 0), ssize_t{sizeof(report)});
    loop.Start();
    // The loop looks at the viewer's silence before it pauses.
    ASSERT_TRUE(log.WaitFor("DirectLanHost: "));
    EXPECT_EQ(log.CountAfterFlush("no traffic from viewer"), 0);
    EXPECT_EQ(log.CountAfterFlush("withholding the desktop from this meeting guest"), 1);

    char taken[sizeof(report)];
    ASSERT_EQ(::recv(loop.Host(), taken, sizeof(taken), 0), ssize_t{sizeof(taken)});
    EXPECT_TRUE(log.WaitFor("DirectLanHost: no traffic from viewer for"));
    loop.Join();
}

// The first video configuration and access unit a viewer receives, on its own thread.
class VideoStartCollector {
  public:
    explicit VideoStartCollector(int socket)
        : thread_([this, socket] {
              SessionStreamReader reader = ViewerReaderOn(socket);
              for (;;) {
                  auto message = reader.ReadNext();
                  if (!message || message->verdict == MessageVerdict::kEndSession) {
                      return;
                  }
                  std::lock_guard lock(mutex_);
                  ++messages_;
                  if (const auto* config = std::get_if<VideoConfigHeader>(&message->header);
                      config && !config_) {
                      config_ = *config;
                      parameterSets_ = message->payload;
                  } else if (const auto* frame = std::get_if<VideoFrameHeader>(&message->header);
                             frame && !frame_) {
                      frame_ = *frame;
                      accessUnit_ = message->payload;
                  }
              }
          }) {}
    ~VideoStartCollector() { Join(); }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    size_t Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool HaveBoth() {
        std::lock_guard lock(mutex_);
        return config_ && frame_;
    }
    // Read after Join.
    std::optional<VideoConfigHeader> config_;
    std::vector<uint8_t> parameterSets_;
    std::optional<VideoFrameHeader> frame_;
    std::vector<uint8_t> accessUnit_;

  private:
    std::mutex mutex_;
    size_t messages_ = 0;
    std::thread thread_;
};

// Shows `colour` on the screen every 20 ms until `done` holds, at most the hang limit.
bool ShowUntil(platform::MemoryScreen& screen, uint32_t colour, const std::function<bool()>& done) {
    const auto giveUpAt = std::chrono::steady_clock::now() + test::kHangLimit;
    for (int i = 0; std::chrono::steady_clock::now() < giveUpAt; ++i) {
        if (done()) {
            return true;
        }
        // A pixel that moves keeps every picture new to the encoders.
        platform::ScreenFrame frame = platform::MakeSolidFrame(128, 64, colour);
        auto pixels = std::make_shared<platform::PixelBuffer>(frame.pixels->Size());
        std::memcpy(pixels->Data(), frame.Data(), pixels->Size());
        pixels->Data()[(i % 64) * 4] ^= 0x20;
        frame.pixels = pixels;
        screen.Show(frame);
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// A host whose screen is a picture in memory, 128x64 unless said otherwise; its pipeline
// stops however a test ends.
struct HostOnAMemoryScreen {
    explicit HostOnAMemoryScreen(platform::DisplayGeometry display = {0, 0, 128, 64})
        : screen(std::make_shared<platform::MemoryScreen>(display)) {
        engine.UseScreenSource(
            [screen = screen] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    }
    ~HostOnAMemoryScreen() { engine.Shutdown(); }

    std::shared_ptr<platform::MemoryScreen> screen;
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls,
                     clipboard,
                     activity.journal,
                     {.blanker = std::make_shared<platform::MemoryDisplayBlanker>(
                          std::make_shared<platform::MemoryMonitors>())}};
    HostBroadcastEngine& engine = host.engine;
};

// The first picture of what `viewer` collected: its first access unit decoded with the
// configuration before it; nothing when it does not decode.
std::optional<test::DecodedPicture> FirstPicture(const VideoStartCollector& viewer) {
    test::EncodedVideoDecoder decoder(viewer.config_->IsHevc());
    if (!decoder.Opened()) {
        return std::nullopt;
    }
    std::vector<uint8_t> stream = viewer.parameterSets_;
    stream.insert(stream.end(), viewer.accessUnit_.begin(), viewer.accessUnit_.end());
    return decoder.Decode(stream);
}

// Whether `picture`, 128x64 BGRA, is blue at its centre and not red.
bool BlueInTheMiddle(const test::DecodedPicture& picture) {
    const uint8_t* centre = picture.bgra.data() + (32 * 128 + 64) * 4;
    return picture.width == 128 && centre[0] > 200 && centre[2] < 50;
}

// A meeting guest's video resumes, once the host presents, at a key picture made after
// that: the key picture the encoder made of the screen while the guest was paused (red
// here), newest in the ring, is not what the guest's stream starts with.
TEST(SenderLoopTest, AMeetingGuestsVideoResumesAtAKeyPictureMadeAfterTheHostPresents) {
    constexpr uint64_t kGuest = 7003;
    test::LogCapture log;
    HostOnAMemoryScreen memoryHost;
    platform::MemoryScreen& screen = *memoryHost.screen;
    media::CallService& calls = memoryHost.calls;
    HostBroadcastEngine& engine = memoryHost.engine;
    engine.SetVideoCodec(kGuest, kVideoConfigCodecH264);
    engine.StartForNewViewer(false);
    const VideoUnitRing& units = engine.Capture().VideoUnits();

    test::SocketPair sockets = test::SocketPair::Local();
    HostConnectionState state;
    state.meeting = true;
    calls.hostCall.registry.StartMeeting();
    state.participantId = calls.hostCall.registry.Join("guest", nullptr, /*meeting=*/true);
    state.shareCapable = true;
    state.callDevicesKnown = true;
    SessionSender sender([socket = sockets.Second()](std::span<const uint8_t> b, int64_t) {
        return send(socket, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    });
    SenderContext context{sockets.Second(), "DirectLanHost", state,
                          sender,           engine,          calls.hostCall.registry};
    VideoStartCollector viewer(sockets.First());
    RunningSenderLoop loop(context);
    ASSERT_TRUE(log.WaitFor("withholding the desktop from this meeting guest"));

    // While the guest is paused the encoder makes a key picture of the red screen, which
    // stays the newest in the ring; then the screen turns blue.
    ASSERT_TRUE(ShowUntil(screen, kRed, [&] {
        return units.FindKeyframe(0) != VideoUnitRing::kNoKeyframe;
    })) << "the encoder made no key picture";
    const uint64_t redKey = units.FindKeyframe(0);
    ASSERT_TRUE(ShowUntil(screen, kBlue, [] { return true; }));
    ASSERT_EQ(units.FindKeyframe(0), redKey) << "the red key picture is no longer the newest";

    calls.hostCall.registry.SetHostPresenting(true);
    ASSERT_TRUE(log.WaitFor("host is presenting again - resuming the desktop stream."));
    EXPECT_TRUE(ShowUntil(screen, kBlue, [&] { return viewer.HaveBoth(); }));
    loop.End();
    viewer.Join();

    ASSERT_TRUE(viewer.config_ && viewer.frame_);
    EXPECT_TRUE(viewer.frame_->keyFrame);
    const auto picture = FirstPicture(viewer);
    ASSERT_TRUE(picture) << "the first unit does not decode with the configuration before it";
    EXPECT_TRUE(BlueInTheMiddle(*picture)) << "the guest's stream starts at the paused red picture";
}

// A link whose writes wait while its viewer is stalled, as a viewer that stops reading
// holds its host's writes; the sender takes no frame meanwhile and misses those latched.
// It counts the bytes handed to it, a write that waits included.
class StallingLink {
  public:
    explicit StallingLink(int socket) : socket_(socket) {}

    bool Send(std::span<const uint8_t> bytes) {
        {
            std::unique_lock lock(mutex_);
            handed_ += bytes.size();
            ++waiting_;
            resumed_.wait(lock, [this] { return !stalled_; });
            --waiting_;
        }
        return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void Stall() {
        std::lock_guard lock(mutex_);
        stalled_ = true;
    }
    // Whether a write waits for the link to resume.
    bool Holding() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    size_t BytesHanded() {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    void Resume() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        resumed_.notify_all();
    }

  private:
    const int socket_;
    std::mutex mutex_;
    std::condition_variable resumed_;
    bool stalled_ = false;
    int waiting_ = 0;
    size_t handed_ = 0;
};

// A viewer that missed tile frames shows the exact tiles they drew as they were before,
// and the video plane does not carry those: the sender asks for what the frames after the
// last one it sent drew, while the plane runs as it does without it. A hidden tab asks
// only once it is shown again.
TEST(SenderLoopTest, AViewerInSightThatMissedTileFramesAsksForThePictureWhileTheVideoPlaneRuns) {
    constexpr const char* kAnyResync = "frame(s) lost mid-chain";
    test::LogCapture log;
    HostOnAMemoryScreen memoryHost;
    HostBroadcastEngine& engine = memoryHost.engine;
    test::SocketPair sockets = test::SocketPair::Local();
    engine.SetVideoCodec(static_cast<uint64_t>(sockets.Second()), kVideoConfigCodecH264);
    engine.StartForNewViewer(false);
    ASSERT_TRUE(ShowUntil(*memoryHost.screen, kBlue, [&] {
        return engine.Capture().CanUseVideoPlane();
    })) << "the video plane never became usable";

    HostConnectionState state;
    StallingLink link(sockets.Second());
    SessionSender sender([&link](std::span<const uint8_t> b, int64_t) { return link.Send(b); });
    SenderContext context{sockets.Second(), "DirectLanHost", state,
                          sender,           engine,          memoryHost.calls.hostCall.registry};
    FrameCollector viewer(sockets.First());
    RunningSenderLoop loop(context, [&link] { link.Resume(); });
    const std::vector<uint8_t> payload{1, 2, 3, 4};
    engine.Latch().Publish(TileFrame(1000, true), payload);
    ASSERT_FALSE(viewer.WaitFor(1).empty()) << "the viewer's stream never started";

    // The viewer stalls while three frames are latched, then reads again: it gets the
    // last, after the others.
    const auto missThreeFrames = [&](uint64_t first) {
        link.Stall();
        for (uint64_t sequence = first; sequence < first + 3; ++sequence) {
            engine.Latch().Publish(TileFrame(sequence, false), payload);
        }
        link.Resume();
        test::WaitUntil([&] {
            const auto frames = viewer.Frames();
            return std::any_of(frames.begin(), frames.end(), [&](const FrameHeader& frame) {
                return frame.frameSequence == first + 2;
            });
        });
    };
    // The frame a round's repair counts from: the last the viewer got before the round's
    // first lost frame. The sender may wake for the round's first or second frame, or only
    // for its last, and is held sending what it took until the link resumes: it loses the
    // first alone, the second alone, or the first two.
    const auto resyncOfRound = [&](uint64_t first) {
        const std::vector<FrameHeader> frames = viewer.Frames();
        const auto got = [&](uint64_t sequence) {
            return std::any_of(frames.begin(), frames.end(),
                               [&](const FrameHeader& f) { return f.frameSequence == sequence; });
        };
        uint64_t firstLost = first;
        while (got(firstLost)) {
            ++firstLost;
        }
        uint64_t before = 0;
        for (const FrameHeader& frame : frames) {
            if (frame.frameSequence < firstLost) {
                before = frame.frameSequence;
            }
        }
        char line[96];
        std::snprintf(line, sizeof line,
                      "frame(s) lost mid-chain after #%05llu - requesting keyframe",
                      static_cast<unsigned long long>(before));
        return std::string(line);
    };
    state.tabVisible = false;
    missThreeFrames(2000);
    EXPECT_EQ(log.CountAfterFlush(kAnyResync), 0) << "a hidden tab asked for the picture";
    state.tabVisible = true;
    missThreeFrames(3000);
    EXPECT_TRUE(log.WaitFor(resyncOfRound(3000)))
        << "the viewer in sight never asked for the picture";
    // Frames missed again within the second of that request are asked for once the second
    // has passed, whatever comes after: on a still screen nothing else would bring them.
    missThreeFrames(4000);
    EXPECT_TRUE(log.WaitFor(resyncOfRound(4000)))
        << "the frames missed soon after a request were never asked for";
    EXPECT_TRUE(engine.Capture().CanUseVideoPlane());
}

// A viewer of a new session never gets the units of the session before it: after an
// HEVC session, an H.264 viewer's stream starts with a configuration that decodes its
// first access unit, and that unit shows the new session's screen.
TEST(SenderLoopTest, ANewSessionAfterAnHevcSessionStartsWithItsOwnVideo) {
    constexpr uint64_t kHevcViewer = 7001;
    constexpr uint64_t kH264Viewer = 7002;
    HostOnAMemoryScreen memoryHost;
    platform::MemoryScreen& screen = *memoryHost.screen;
    media::CallService& calls = memoryHost.calls;
    HostBroadcastEngine& engine = memoryHost.engine;

    engine.SetVideoCodec(kHevcViewer, kVideoConfigCodecHevc);
    engine.StartForNewViewer(false);
    HostCaptureSession& capture = engine.Capture();
    ASSERT_TRUE(ShowUntil(screen, kRed, [&] {
        HostCaptureSession::VideoStreamConfig config;
        return capture.ReadVideoStreamConfig(config) && config.codec == kVideoConfigCodecHevc &&
               capture.VideoUnits().FindKeyframe(0) != VideoUnitRing::kNoKeyframe;
    })) << "the first session never produced an HEVC keyframe";
    engine.RemoveViewer(kHevcViewer);
    engine.ReleaseViewer();
    ASSERT_FALSE(engine.Running());

    engine.StartForNewViewer(false);
    engine.SetVideoCodec(kH264Viewer, kVideoConfigCodecH264);
    test::SocketPair sockets = test::SocketPair::Local();
    HostConnectionState state;
    SessionSender sender([socket = sockets.Second()](std::span<const uint8_t> b, int64_t) {
        return send(socket, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    });
    SenderContext context{sockets.Second(), "DirectLanHost", state,
                          sender,           engine,          calls.hostCall.registry};
    VideoStartCollector viewer(sockets.First());
    RunningSenderLoop loop(context);
    // The sender looks at the video ring on every pass, so it has looked once before the
    // new session shows anything when the first keep-alive arrives.
    test::WaitUntil([&] { return viewer.Messages() != 0; });
    EXPECT_TRUE(ShowUntil(screen, kBlue, [&] { return viewer.HaveBoth(); }));
    loop.End();
    viewer.Join();

    ASSERT_TRUE(viewer.config_ && viewer.frame_);
    EXPECT_EQ(viewer.config_->codec, kVideoConfigCodecH264);
    EXPECT_EQ(viewer.frame_->epoch, viewer.config_->epoch);
    EXPECT_TRUE(viewer.frame_->keyFrame);
    const auto picture = FirstPicture(viewer);
    ASSERT_TRUE(picture) << "the first unit does not decode with the configuration before it";
    EXPECT_TRUE(BlueInTheMiddle(*picture)) << "not the new session's blue screen";
}

// A viewer behind a slow link: it reads at kBytesPerSecond, in pieces, and acknowledges
// each tile frame once it has read it, as a viewer does once it has decoded it. It
// counts the bytes it read and notes where the first frame that paints `watched` ended.
class SlowViewer {
  public:
    static constexpr double kBytesPerSecond = 1'000'000;

    SlowViewer(int socket, TileRecordHeader watched)
        : socket_(socket), watched_(watched), thread_([this] { Read(); }) {}
    ~SlowViewer() { thread_.join(); }

    size_t BytesRead() const { return bytesRead_; }
    size_t TileFrames() const { return tileFrames_; }
    // Starts looking for the watched tile's record in the frames read from now on.
    void Watch() { watching_ = true; }
    // Where the first frame painting the watched tile ended, once one came; 0 before.
    size_t WatchedTileArrivedAt() const { return watchedArrivedAt_; }
    // The tile frames read since Watch that ended past byte `offset` of the stream and
    // before the one painting the watched tile.
    size_t FramesBeforeTheWatchedTileEndingPast(size_t offset) const {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(watchedFrameEnds_.begin(), watchedFrameEnds_.end(),
                                    [&](size_t end) { return end > offset; }));
    }

  private:
    void Read() {
        // When the link lets the next byte through: a link saves up nothing while idle.
        auto next = std::chrono::steady_clock::now();
        SessionStreamReader reader(StreamReaderRole::kViewer, [&](std::span<uint8_t> bytes) {
            for (size_t got = 0; got < bytes.size();) {
                // The link's pace, not a wait for an event: the bytes come no faster.
                std::this_thread::sleep_until(next);
                const size_t piece = std::min<size_t>(bytes.size() - got, 4096);
                const ssize_t n = recv(socket_, bytes.data() + got, piece, 0);
                if (n <= 0) {
                    return false;
                }
                next = std::max(next, std::chrono::steady_clock::now()) +
                       std::chrono::microseconds(int64_t(double(n) / kBytesPerSecond * 1e6));
                got += size_t(n);
                bytesRead_ += size_t(n);
            }
            return true;
        });
        FramePayloadExpander expander;
        for (;;) {
            auto message = reader.ReadNext();
            if (!message || message->verdict == MessageVerdict::kEndSession) {
                return;
            }
            const auto* frame = std::get_if<FrameHeader>(&message->header);
            if (frame == nullptr) {
                continue;
            }
            ++tileFrames_;
            if (watching_ && watchedArrivedAt_ == 0) {
                if (Paints(*frame, message->payload, expander)) {
                    watchedArrivedAt_ = bytesRead_.load();
                } else {
                    std::lock_guard lock(mutex_);
                    watchedFrameEnds_.push_back(bytesRead_);
                }
            }
            const auto ack = EncodeInputPacket(
                test::Control(InputControlCode::FrameAck, 0, frame->frameSequence));
            if (send(socket_, ack.data(), ack.size(), MSG_NOSIGNAL) != ssize_t(ack.size())) {
                return;
            }
        }
    }

    bool Paints(const FrameHeader& frame, std::span<const uint8_t> payload,
                FramePayloadExpander& expander) const {
        if (frame.IsWholeImageKeyframe() ||
            expander.Expand(frame, payload).outcome != PayloadOutcome::kReady) {
            return false;
        }
        TileRecordWalker walker(frame, expander.payload());
        while (auto record = walker.Next()) {
            if (record->head.mode == watched_.mode && record->head.x == watched_.x &&
                record->head.y == watched_.y) {
                return true;
            }
        }
        return false;
    }

    const int socket_;
    const TileRecordHeader watched_;
    std::atomic<size_t> bytesRead_{0};
    std::atomic<size_t> tileFrames_{0};
    std::atomic<bool> watching_{false};
    std::atomic<size_t> watchedArrivedAt_{0};
    mutable std::mutex mutex_;
    std::vector<size_t> watchedFrameEnds_;
    std::thread thread_;
};

// A photo-like picture of `width` x `height` BGRA with grain all over, which codes to a few
// megabytes: far more than one tile frame holds.
std::shared_ptr<platform::PixelBuffer> GrainyPicture(int32_t width, int32_t height) {
    auto pixels = std::make_shared<platform::PixelBuffer>(size_t(width) * height * 4);
    uint32_t state = 12345;
    uint8_t* out = pixels->Data();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, out += 4) {
            state = state * 1664525u + 1013904223u;
            out[0] = uint8_t(x * 160 / width + 40 + int(state >> 27));
            out[1] = uint8_t(y * 160 / height + 40 + int((state >> 19) & 31));
            out[2] = uint8_t(120 + int((state >> 11) & 31));
            out[3] = 0xFF;
        }
    }
    return pixels;
}

platform::ScreenFrame FrameOf(std::shared_ptr<platform::PixelBuffer> pixels, int32_t width,
                              int32_t height, const platform::PixelRect& changed) {
    platform::ScreenFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    frame.pixels = std::move(pixels);
    frame.changed = platform::PixelRegion(changed);
    return frame;
}

// A small new change (a typed character) made while a large one (a new photo over the
// whole screen) is still on its way to a viewer behind a slow link goes out in the next
// frame: ahead of it the viewer reads no more than what the link held when it was made
// and the one frame then on its way, not frames of the photo's remainder made ahead of
// it. The change is made while the link holds the host's writes, so what it held then
// is known however fast the machine codes and the viewer reads.
TEST(SenderLoopTest, ASmallNewChangeGoesOutInTheNextFrameWhileALargeOneIsStillOnItsWay) {
    constexpr int32_t kWidth = 1920;
    constexpr int32_t kHeight = 1080;
    // A tile of the photo's third row, which the viewer holds by then: a character typed
    // in a window beside the picture.
    TileRecordHeader typed;
    typed.x = 1856;
    typed.y = 64;
    typed.mode = TileMode::TwoColour;

    HostOnAMemoryScreen memoryHost({0, 0, kWidth, kHeight});
    platform::MemoryScreen& screen = *memoryHost.screen;
    HostBroadcastEngine& engine = memoryHost.engine;
    test::SocketPair sockets = test::SocketPair::LoopbackTcp();
    HostConnectionState state;
    state.telemetryOwner = true;
    StallingLink link(sockets.Second());
    SessionSender sender([&link](std::span<const uint8_t> b, int64_t) { return link.Send(b); });
    SenderContext context{sockets.Second(), "DirectLanHost", state,
                          sender,           engine,          memoryHost.calls.hostCall.registry};
    UpstreamContext upstream = PlainUpstream(sockets.Second(), state, sender, memoryHost.host,
                                             memoryHost.calls, memoryHost.activity.journal);
    engine.StartForNewViewer(false);
    SlowViewer viewer(sockets.First(), typed);
    // Ends once the loop below has shut the host's end of the socket.
    std::jthread reader([&] { InputRecvLoop(upstream, "", false); });
    RunningSenderLoop loop(context, [&link] { link.Resume(); });

    const platform::ScreenFrame grey = platform::MakeSolidFrame(kWidth, kHeight, 0xFF404040u);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Shown again until the stream starts: a key frame asked for takes a picture.
            (void)screen.Show(grey);
            return viewer.TileFrames() > 0;
        },
        test::kHangLimit, 20ms))
        << "the viewer's stream never started";
    const platform::PixelRect whole{0, 0, kWidth, kHeight};
    std::shared_ptr<platform::PixelBuffer> photo = GrainyPicture(kWidth, kHeight);
    ASSERT_TRUE(screen.Show(FrameOf(photo, kWidth, kHeight, whole)));
    // Well into the photo: its first frames are on their way, most of it is still to come.
    const size_t photoFrom = viewer.BytesRead();
    ASSERT_TRUE(test::WaitUntil([&] { return viewer.BytesRead() - photoFrom > 1'100'000; }));

    auto typedPicture = std::make_shared<platform::PixelBuffer>(photo->Size());
    std::memcpy(typedPicture->Data(), photo->Data(), photo->Size());
    // A dark "T" on white: two colours, as a typed character's tile is.
    for (int32_t y = 0; y < kTileSize; ++y) {
        for (int32_t x = 0; x < kTileSize; ++x) {
            const bool ink =
                (y >= 6 && y < 10 && x >= 6 && x < 26) || (x >= 14 && x < 18 && y >= 6 && y < 27);
            const uint32_t colour = ink ? 0xFF101010u : 0xFFFFFFFFu;
            std::memcpy(typedPicture->Data() + (size_t(typed.y + y) * kWidth + typed.x + x) * 4,
                        &colour, 4);
        }
    }
    // The character is typed while the link holds a write of the host's: nothing more
    // goes out until it resumes, and the host has at most one frame made meanwhile.
    link.Stall();
    ASSERT_TRUE(test::WaitUntil([&] { return link.Holding(); }))
        << "the host stopped writing before the photo's end";
    viewer.Watch();
    const size_t typedAt = viewer.BytesRead();
    ASSERT_TRUE(screen.Show(FrameOf(typedPicture, kWidth, kHeight,
                                    {typed.x, typed.y, typed.x + kTileSize, typed.y + kTileSize})));
    screen.WaitUntilHandled();
    const size_t linkHeld = link.BytesHanded();
    link.Resume();
    ASSERT_TRUE(test::WaitUntil([&] { return viewer.WatchedTileArrivedAt() != 0; }))
        << "the typed tile never reached the viewer";
    RecordProperty("bytes_read_until_the_typed_tile",
                   std::to_string(viewer.WatchedTileArrivedAt() - typedAt));
    RecordProperty("bytes_the_link_held_then", std::to_string(linkHeld - typedAt));
    const size_t framesAhead = viewer.FramesBeforeTheWatchedTileEndingPast(linkHeld);
    RecordProperty("frames_written_after_it_ahead_of_the_typed_tile", std::to_string(framesAhead));
    EXPECT_LE(framesAhead, 1u)
        << "the typed tile waited behind frames of the photo's remainder made after it";
}

}  // namespace
}  // namespace velmor
