#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// After gtest: X headers define names gtest declares.
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/process_state.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/host_viewer_connection.h"
#include "host/remote_input_injection.h"
#include "host/session_notices.h"
#include "host/temporary_access_code.h"
#include "platform/main_queue.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/input_injector_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "protocol/notice_messages.h"
#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"
#include "tests/host/input_packets.h"
#include "tests/host/stalling_clipboard.h"
#include "tests/host/test_viewer.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/stalled_link.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

using platform::RecordingInputInjector;
using test::HostSide;
using test::TestViewer;

// What a scripted viewer saw of its session.
struct ViewerLog {
    bool admitted = false;
    int keepAlives = 0;
    int tileFrames = 0;
    int videoConfigs = 0;
    int videoFrames = 0;
    bool firstVideoWasKey = true;
};

// A viewer on its own thread: handshake as initiator, the access code, then it reads
// whatever the host sends until `keepAlivesWanted` keep-alives and `videoWanted` video
// frames came (or the socket's time-out passed), and hangs up.
ViewerLog RunViewer(int socket, const std::string& secret, int keepAlivesWanted,
                    int videoWanted = 0) {
    ViewerLog log;
    TestViewer viewer(socket);
    log.admitted = viewer.Admit(secret);
    if (!log.admitted) {
        return log;
    }
    const auto enough = [&] {
        return log.keepAlives >= keepAlivesWanted && log.videoFrames >= videoWanted;
    };
    if (!enough()) {
        viewer.ReadUntil([&](const SessionMessage& message) {
            if (std::holds_alternative<KeepAlive>(message.header)) {
                ++log.keepAlives;
            } else if (std::holds_alternative<FrameHeader>(message.header)) {
                ++log.tileFrames;
            } else if (std::holds_alternative<VideoConfigHeader>(message.header)) {
                ++log.videoConfigs;
            } else if (const auto* frame = std::get_if<VideoFrameHeader>(&message.header)) {
                if (log.videoFrames++ == 0) {
                    log.firstVideoWasKey = frame->keyFrame;
                }
            }
            return enough();
        });
    }
    viewer.HangUp();
    return log;
}

// Bytes written to `socket` that its peer has not read yet.
int UnreadBytes(int socket) {
    int bytes = 0;
    return ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// `viewer` reads pictures until the host's send on `stuckSocket` cannot go on before its
// peer reads. False when that did not happen within the hang limit or the viewer's
// stream ended.
bool ReadPicturesUntilStuck(TestViewer& viewer, int stuckSocket) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    while (std::chrono::steady_clock::now() < deadline && viewer.ReadPictures(1)) {
        if (test::SendBlockedOnPeer(stuckSocket)) {
            return true;
        }
    }
    return false;
}

// Two admitted viewers, A and B, each served by the host on its own thread. A then
// stops in the middle of a message and reads nothing more: with a small send buffer
// the host's send to A soon cannot finish, while B keeps getting the screen.
struct OneViewerStalled {
    explicit OneViewerStalled(HostService& host)
        : hostA{host, first.Second()}, hostB{host, second.Second()} {}

    // The access code admits one viewer and is replaced; B reads the new one.
    bool AdmitBothThenStallA(sessionauth::TemporaryAccessCode& code) {
        if (!a.Admit(code.Current()) || !b.Admit(code.Current()) || !a.ReadPictures(2) ||
            !b.ReadPictures(2)) {
            return false;
        }
        const int smallBuffer = 4096;
        setsockopt(first.Second(), SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof(smallBuffer));
        return a.ReadPartOfNextMessage() && ReadPicturesUntilStuck(b, first.Second());
    }

    test::SocketPair first = test::SocketPair::Local();
    test::SocketPair second = test::SocketPair::Local();
    HostSide hostA;
    HostSide hostB;
    TestViewer a{first.First()};
    TestViewer b{second.First()};
};

// A picture of one shade, or one with many colours in every tile, whose tiles then weigh
// kilobytes in every tile frame.
platform::ScreenFrame FeedPicture(uint32_t step, bool manyColours) {
    platform::ScreenFrame frame =
        platform::MakeSolidFrame(128, 64, 0xFF000000u | ((step * 0x010101) & 0xFFFFFF));
    if (manyColours) {
        auto pixels = std::make_shared<platform::PixelBuffer>(frame.pixels->Size());
        for (uint32_t i = 0; i < 128 * 64; ++i) {
            const uint32_t colour = 0xFF000000u | ((i * 2654435761u + step * 3) >> 8);
            std::memcpy(pixels->Data() + i * 4, &colour, 4);
        }
        frame.pixels = std::move(pixels);
    }
    return frame;
}

// Changes the whole memory screen every 20 ms for its lifetime, so there is always
// something new to encode. The viewers here report no decoded video, so the tiles stay
// exact and the video plane rests after its first keyframe: a test that needs the
// stream to weigh asks for many colours.
class ScreenFeeder {
  public:
    explicit ScreenFeeder(std::shared_ptr<platform::MemoryScreen> screen, bool manyColours = false)
        : thread_([this, screen = std::move(screen), manyColours] {
              for (uint32_t step = 0; feeding_; ++step) {
                  screen->Show(FeedPicture(step, manyColours));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~ScreenFeeder() {
        feeding_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> feeding_{true};
    std::thread thread_;
};

class HostViewerConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.engine.UseScreenSource(
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    }
    void TearDown() override { host_.engine.Shutdown(); }

    // Serves one viewer over loopback TCP and returns what it saw, with the host side
    // finished (bounded by the sockets' time-outs).
    ViewerLog Serve(const std::string& secret, int keepAlives, int videoFrames = 0) {
        test::SocketPair sockets = test::SocketPair::LoopbackTcp();
        ScreenFeeder feeder(screen_);
        HostSide host(host_, sockets.Second());
        ViewerLog log = RunViewer(sockets.First(), secret, keepAlives, videoFrames);
        host.Join();
        return log;
    }

    test::TempHome home_;
    std::shared_ptr<platform::MemoryScreen> screen_ =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 128, 64});
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    test::RecordingActivity activity_;
    media::CallService calls_;
    const std::shared_ptr<platform::MemoryClipboard> desktopClipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    ClipboardSync clipboard_{desktopClipboard_};
    const std::shared_ptr<RecordingInputInjector> injector_ =
        std::make_shared<RecordingInputInjector>();
    HostService host_{calls_,
                      clipboard_,
                      activity_.journal,
                      {.injector = injector_,
                       .blanker = std::make_shared<platform::MemoryDisplayBlanker>(monitors_)}};
};

TEST_F(HostViewerConnectionTest, AdmittedViewerIsServedAndItsDepartureStopsThePipeline) {
    // The viewer's sender asks for a keyframe: the video plane's first unit is one.
    const ViewerLog log = Serve(host_.accessCode.Current(), 5, 1);
    EXPECT_TRUE(log.admitted);
    EXPECT_GE(log.keepAlives, 5);
    EXPECT_EQ(log.videoConfigs, 1);
    EXPECT_GE(log.videoFrames, 1);
    EXPECT_TRUE(log.firstVideoWasKey);
    EXPECT_EQ(host_.engine.ViewerCount(), 0);
    EXPECT_FALSE(host_.engine.Running());
    EXPECT_TRUE(host_.connections.Sockets().empty());
}

TEST_F(HostViewerConnectionTest, TwoViewersAtOnceAndOneLeavingEarlyKeepsTheOtherServed) {
    test::SocketPair first = test::SocketPair::LoopbackTcp();
    test::SocketPair second = test::SocketPair::LoopbackTcp();
    std::thread hostA(
        [&] { RunHostViewerConnection(host_, first.Second(), "DirectLanHost", false); });
    std::thread hostB(
        [&] { RunHostViewerConnection(host_, second.Second(), "DirectLanHost", false); });
    ViewerLog a;
    const std::string firstCode = host_.accessCode.Current();
    std::thread viewerA([&] { a = RunViewer(first.First(), firstCode, 30); });
    // The access code admits one viewer and is replaced; the second one reads the new one.
    test::WaitUntil([&] { return host_.accessCode.Current() != firstCode; }, test::kHangLimit);
    ViewerLog b = RunViewer(second.First(), host_.accessCode.Current(), 3);
    hostB.join();
    viewerA.join();
    hostA.join();
    EXPECT_TRUE(a.admitted);
    EXPECT_TRUE(b.admitted);
    EXPECT_EQ(b.keepAlives, 3);
    EXPECT_EQ(host_.engine.ViewerCount(), 0);
}

TEST_F(HostViewerConnectionTest, AViewerVanishingMidFrameBlocksNeitherTheOtherViewerNorTheEngine) {
    HostBroadcastEngine& engine = host_.engine;
    ScreenFeeder feeder(screen_, true);
    OneViewerStalled viewers(host_);
    ASSERT_TRUE(viewers.AdmitBothThenStallA(host_.accessCode));
    auto& [first, second, hostA, hostB, a, b] = viewers;
    const int hostEndOfA = first.Second();
    const int stuckBytes = UnreadBytes(hostEndOfA);
    EXPECT_TRUE(b.ReadPictures(10));
    // B got them while A's send was still stuck, not after it gave up.
    EXPECT_EQ(UnreadBytes(hostEndOfA), stuckBytes);
    EXPECT_FALSE(hostA.Finished());
    // Then A is gone with unread bytes in flight: its connection ends, B's goes on.
    first.CloseFirst();
    hostA.Join();
    EXPECT_EQ(engine.ViewerCount(), 1);
    EXPECT_TRUE(engine.Running());
    EXPECT_TRUE(b.ReadPictures(20));

    b.HangUp();
    hostB.Join();
    EXPECT_EQ(engine.ViewerCount(), 0);
    EXPECT_FALSE(engine.Running());
}

// Quit while one viewer has stopped reading in the middle of a frame: the host's writer
// for it sits in a send that cannot finish. The other viewer is still told why the
// session ends, and the quit steps return long before that send's deadline.
TEST_F(HostViewerConnectionTest, QuitIsNotHeldByAViewerThatStoppedReading) {
    ScreenFeeder feeder(screen_, true);
    OneViewerStalled viewers(host_);
    ASSERT_TRUE(viewers.AdmitBothThenStallA(host_.accessCode));
    auto& [first, second, hostA, hostB, a, b] = viewers;

    std::atomic<bool> told{false};
    std::thread bReads([&] {
        viewers.b.ReadUntil([&](const SessionMessage& message) {
            const auto* notice = std::get_if<NoticeMessage>(&message.header);
            told = notice && notice->code == static_cast<uint32_t>(NoticeCode::SessionEnding) &&
                   notice->value == kSessionEndingHostQuitting;
            return told.load();
        });
    });
    // The host's part of AppController::Shutdown.
    const auto start = std::chrono::steady_clock::now();
    AnnounceSessionEnding(host_.connections, kSessionEndingHostQuitting, /*meetingOnly=*/false);
    host_.connections.CloseAll();
    g_appRunning = false;
    host_.engine.Shutdown();
    hostA.Join();
    hostB.Join();
    const auto took = std::chrono::steady_clock::now() - start;
    g_appRunning = true;
    bReads.join();
    RecordProperty(
        "quit_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // The bound only says it did not wait for the stalled peer: that send's piece began
    // just before the stall was seen, so a quit that waited for it takes most of
    // kSendDeadline, one that did not under a second even on two busy cores.
    EXPECT_LT(took, SessionSender::kSendDeadline / 2);
    EXPECT_TRUE(told);
    EXPECT_EQ(host_.engine.ViewerCount(), 0);
    EXPECT_TRUE(host_.connections.Sockets().empty());
}

// Application exit while viewers are connected, again and again: the pipeline stops, and
// every connection then ends once the run flag clears, also while one viewer is leaving
// at the same moment.
TEST_F(HostViewerConnectionTest, ShutdownWithViewersConnectedFinishes) {
    HostBroadcastEngine& engine = host_.engine;
    ScreenFeeder feeder(screen_);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<test::SocketPair> sockets;
        std::vector<std::unique_ptr<HostSide>> hosts;
        std::vector<std::unique_ptr<TestViewer>> viewers;
        for (int i = 0; i < 3; ++i) {
            sockets.push_back(test::SocketPair::Local());
            hosts.push_back(std::make_unique<HostSide>(host_, sockets.back().Second()));
            viewers.push_back(std::make_unique<TestViewer>(sockets.back().First()));
            ASSERT_TRUE(viewers.back()->Admit(host_.accessCode.Current()));
        }
        for (auto& viewer : viewers) {
            ASSERT_TRUE(viewer->ReadPictures(1));
        }
        ASSERT_EQ(engine.ViewerCount(), 3);

        std::thread leaving([&] { viewers[0]->HangUp(); });
        host_.engine.Shutdown();
        leaving.join();
        EXPECT_FALSE(engine.Running());
        g_appRunning = false;
        for (auto& host : hosts) {
            host->Join();
        }
        g_appRunning = true;
        EXPECT_EQ(engine.ViewerCount(), 0);
        EXPECT_TRUE(host_.connections.Sockets().empty());
    }
}

// A viewer on this machine itself (a mirror, over 127.0.0.1) and one from elsewhere (a
// socket without an address) at once: only the mirror's input is left out, also after
// the other one left. Actions still run for the mirror: one follows each of its keys,
// so the action's keys show that the key before it was handled.
TEST_F(HostViewerConnectionTest, OnlyTheMirrorViewersInputIsLeftOut) {
    host_.input.PrimePermission();
    const auto keyEvents = [&](uint32_t keysym) {
        const auto events = injector_->Events();
        return std::count_if(events.begin(), events.end(), [&](const auto& event) {
            return event.kind == RecordingInputInjector::Kind::kKey && event.keysym == keysym;
        });
    };
    const auto placeEvents = [&](const std::string& place) {
        const auto events = injector_->Events();
        return std::count_if(events.begin(), events.end(), [&](const auto& event) {
            return event.kind == RecordingInputInjector::Kind::kKeyAt && event.place == place;
        });
    };
    const auto typeThenPaste = [&](TestViewer& viewer, uint16_t virtualKey) {
        const auto pastes = keyEvents(XK_v);
        for (const InputPacket& packet :
             {test::Packet(0x100, virtualKey), test::Packet(0x101, virtualKey),
              test::Control(InputControlCode::Action, 5)}) {
            ASSERT_TRUE(viewer.Send(EncodeInputPacket(packet)));
        }
        ASSERT_TRUE(test::WaitUntil([&] { return keyEvents(XK_v) > pastes; }));
    };
    ScreenFeeder feeder(screen_);
    test::SocketPair otherSockets = test::SocketPair::Local();
    test::SocketPair mirrorSockets = test::SocketPair::LoopbackTcp();
    HostSide otherHost(host_, otherSockets.Second());
    TestViewer other(otherSockets.First());
    ASSERT_TRUE(other.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(other.ReadPictures(1));
    HostSide mirrorHost(host_, mirrorSockets.Second());
    TestViewer mirror(mirrorSockets.First());
    ASSERT_TRUE(mirror.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(mirror.ReadPictures(1));
    // Both keep reading until they hang up, so neither connection waits on a full socket.
    std::jthread otherReads([&] { other.ReadUntil([](const SessionMessage&) { return false; }); });
    std::jthread mirrorReads(
        [&] { mirror.ReadUntil([](const SessionMessage&) { return false; }); });

    EXPECT_TRUE(other.Send(EncodeInputPacket(test::Packet(0x100, 'A'))));
    EXPECT_TRUE(test::WaitUntil([&] { return placeEvents("AC01") > 0; }));
    typeThenPaste(mirror, 'B');
    EXPECT_EQ(placeEvents("AB05"), 0);

    other.HangUp();
    otherHost.Join();
    typeThenPaste(mirror, 'C');
    EXPECT_EQ(placeEvents("AB03"), 0);
    mirror.HangUp();
}

// A picture whose every pixel differs, so its clipboard payload stays large once packed.
platform::ClipboardImage NoisyPicture(uint32_t width, uint32_t height) {
    platform::ClipboardImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    uint32_t state = 2463534242u;
    for (uint8_t& byte : image.bgra) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return image;
}

// Reads everything the host sends until it goes, when the viewer hangs up, and notes
// each clipboard payload that arrived whole.
class ClipboardWatch {
  public:
    explicit ClipboardWatch(TestViewer& viewer)
        : viewer_(viewer), reads_([this] {
              viewer_.ReadUntil([this](const SessionMessage& message) {
                  const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header);
                  if (chunk != nullptr &&
                      (chunk->flag == kClipboardLastChunk || chunk->flag == kClipboardOnlyChunk)) {
                      ++whole_;
                  }
                  return false;
              });
          }) {}
    ~ClipboardWatch() {
        viewer_.HangUp();
        reads_.join();
    }
    int WholePayloads() const { return whole_; }

  private:
    TestViewer& viewer_;
    std::atomic<int> whole_{0};
    std::jthread reads_;
};

// While viewer C rests on Escape (its auto-repeat sends a key-down every 30 ms), a
// picture copied on the host still reaches both A and C: giving way to input must not
// hold a push for as long as somebody types.
TEST_F(HostViewerConnectionTest, AHeldKeyOnOneViewerHoldsNoViewersClipboard) {
    host_.input.PrimePermission();
    ScreenFeeder feeder(screen_);
    // Viewers from elsewhere: a viewer on this machine itself has its input left out.
    test::SocketPair aSockets = test::SocketPair::Local();
    test::SocketPair cSockets = test::SocketPair::Local();
    HostSide aHost(host_, aSockets.Second());
    HostSide cHost(host_, cSockets.Second());
    TestViewer a(aSockets.First());
    TestViewer c(cSockets.First());
    ASSERT_TRUE(a.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(a.ReadPictures(1));
    ASSERT_TRUE(c.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(c.ReadPictures(1));
    ClipboardWatch aSees(a);
    ClipboardWatch cSees(c);

    const auto escapes = [&] {
        const auto events = injector_->Events();
        return std::count_if(events.begin(), events.end(), [](const auto& event) {
            return event.kind == RecordingInputInjector::Kind::kKeyAt && event.place == "ESC";
        });
    };
    std::atomic<bool> released{false};
    std::jthread heldEscape([&](std::stop_token stop) {
        const auto keyDown = EncodeInputPacket(test::Packet(0x100, 0x1B));
        while (!stop.stop_requested() && c.Send(keyDown)) {
            std::this_thread::sleep_for(30ms);
        }
        released = true;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return escapes() >= 3; }));

    desktopClipboard_->WriteImage(NoisyPicture(256, 160));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return aSees.WholePayloads() == 1 && cSees.WholePayloads() == 1; }, test::kHangLimit))
        << "A got " << aSees.WholePayloads() << ", C got " << cSees.WholePayloads();
    EXPECT_FALSE(released) << "the key was let go before the picture arrived";
}

// A viewer holding Shift leaves while the copy it sent last waits on a desktop clipboard
// that does not answer (its X server held by another client, say): Shift is let go at
// once, not when the clipboard answers.
TEST_F(HostViewerConnectionTest, ALeavingViewersKeysAreLetGoWhileItsCopyWaitsOnTheDesktop) {
    const auto stalled = std::make_shared<test::StallingClipboard>();
    ClipboardSync sync(stalled);
    HostService host{calls_, sync, activity_.journal, {.injector = injector_}};
    host.engine.UseScreenSource(
        [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    host.input.PrimePermission();
    ScreenFeeder feeder(screen_);
    test::SocketPair sockets = test::SocketPair::Local();
    HostSide served(host, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host.accessCode.Current()));
    ASSERT_TRUE(viewer.ReadPictures(1));

    const auto events = [&] { return injector_->Events(); };
    ASSERT_TRUE(viewer.Send(EncodeInputPacket(test::Packet(0x100, 16))));
    ASSERT_TRUE(test::WaitUntil([&] {
        const auto now = events();
        return std::any_of(now.begin(), now.end(), [](const auto& event) {
            return event.kind == RecordingInputInjector::Kind::kKeyAt && event.place == "LFSH" &&
                   event.down;
        });
    })) << "Shift never went down";
    const size_t held = events().size();
    const std::vector<uint8_t> copy(4096, 'x');
    InputPacket chunk = test::Control(InputControlCode::ClipboardChunk, 1, copy.size());
    chunk.payloadType = static_cast<uint32_t>(ClipboardPayloadType::kText);
    ASSERT_TRUE(viewer.Send(EncodeInputPacket(chunk)));
    ASSERT_TRUE(viewer.Send(copy));
    ASSERT_TRUE(stalled->WaitForStalledWrite());

    viewer.HangUp();
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto now = events();
        return std::any_of(now.begin() + static_cast<ptrdiff_t>(held), now.end(),
                           [](const auto& event) {
                               return event.kind == RecordingInputInjector::Kind::kReleaseAll;
                           });
    })) << "Shift stays down while the copy waits";
    EXPECT_FALSE(served.Finished()) << "the copy was given up on";
    stalled->Resume();
    served.Join();
    EXPECT_EQ(stalled->Text(), std::string(copy.begin(), copy.end()))
        << "the copy sent before leaving still reaches the clipboard";
    host.engine.Shutdown();
}

// The host's activity names why each session it served ended: the viewer leaving, or
// this host quitting.
TEST_F(HostViewerConnectionTest, TheHostsActivitySaysWhyASessionEnded) {
    const auto said = [&](const std::string& line) {
        platform::PumpMainQueue();
        return activity_.Has(line);
    };
    ASSERT_TRUE(Serve(host_.accessCode.Current(), 2).admitted);
    EXPECT_TRUE(said("[Host] DirectLanHost left the session, or the connection to it broke."))
        << "the viewer hung up";

    // Quitting ends the sessions here.
    test::SocketPair sockets = test::SocketPair::LoopbackTcp();
    ScreenFeeder feeder(screen_);
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(viewer.ReadPictures(1));
    g_appRunning = false;
    host.Join();
    g_appRunning = true;
    EXPECT_TRUE(said("[Host] The session with DirectLanHost ended: Velmor Remote is quitting."));
}

TEST_F(HostViewerConnectionTest, ShutdownWithNoViewerEverConnectedReturns) {
    host_.engine.Shutdown();
    EXPECT_FALSE(host_.engine.Running());
}

// Last: a wrong secret puts the loopback peer under the lockout.
TEST_F(HostViewerConnectionTest, RefusedViewerNeverStartsThePipeline) {
    const ViewerLog log = Serve("000000x", 1);
    EXPECT_FALSE(log.admitted);
    EXPECT_FALSE(host_.engine.Running());
    EXPECT_TRUE(host_.connections.Sockets().empty());
}

}  // namespace
}  // namespace velmor
