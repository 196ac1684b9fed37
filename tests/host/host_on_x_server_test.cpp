#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

// After gtest: X headers define names gtest declares.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <libyuv/scale_argb.h>

#include "host/broadcast_engine.h"
#include "host/remote_input_injection.h"
#include "host/temporary_access_code.h"
#include "platform/input_injector.h"
#include "platform/screen_source.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "protocol/screen_choice.h"
#include "tests/capture/viewer_frame_painter.h"
#include "tests/host/input_packets.h"
#include "tests/host/test_viewer.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using test::WaitUntil;
using namespace std::chrono_literals;
using test::HostSide;
using test::Packet;
using test::TestViewer;

// The whole host on a real X server: the engine captures the screen, and the input of
// viewers is injected through XTest.
class HostOnXServerFixture : public ::testing::Test {
  protected:
    HostOnXServerFixture(int width, int height) : xvfb_(width, height) {}
    void SetUp() override {
        ASSERT_TRUE(xvfb_.Started());
        host_.input.PrimePermission();
        ASSERT_TRUE(host_.input.Accepted());
        host_.engine.UseScreenSource(platform::CreateScreenSource);
    }
    void TearDown() override { host_.engine.Shutdown(); }

    test::TempHome home_;
    test::XvfbServer xvfb_;
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    // What the paste action put in the primary selection for a terminal that pastes it:
    // the clipboard's text while it has some.
    std::atomic<bool> clipboardHasText_{true};
    std::atomic<int> selectionsFilled_{0};
    // Its X11 injector connects to the server on first use and closes before it stops.
    HostService host_{
        calls_, clipboard_, activity_.journal, {.actionClipboard = {.toSelection = [this] {
                                                    selectionsFilled_ += clipboardHasText_ ? 1 : 0;
                                                    return clipboardHasText_.load();
                                                }}}};
};

class HostOnXServerTest : public HostOnXServerFixture {
  protected:
    HostOnXServerTest() : HostOnXServerFixture(320, 200) {}
};

// A display larger than the capture's limit.
class HostOnALargeXServerTest : public HostOnXServerFixture {
  protected:
    HostOnALargeXServerTest() : HostOnXServerFixture(3840, 2400) {}
};

// The wire position of screen pixel (x, y) on the 320 x 200 screen; exact for x a
// multiple of 5 and y a multiple of 25.
uint64_t At(int x, int y) {
    return (static_cast<uint64_t>(y * 65536 / 200) << 16) | static_cast<uint64_t>(x * 65536 / 320);
}

// A socket pair has no IPv4 peer, so the session is not a loopback one and the viewer's
// input is injected.
TEST_F(HostOnXServerTest, AViewersInputMovesThePointerAndTypesIntoAWindow) {
    test::X11TestWindow window(0, 0, 320, 200);
    ASSERT_TRUE(window.Ready());
    test::SocketPair sockets = test::SocketPair::Local();
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));
    // Input acts once the pipeline runs.
    ASSERT_TRUE(WaitUntil([&] { return host_.engine.Running(); }));

    const auto send = [&](const InputPacket& packet) {
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(packet)));
    };
    send(Packet(0x200, 0, At(80, 25)));
    EXPECT_EQ(window.WaitForPointerAt(80, 25), std::make_pair(80, 25));
    send(Packet(0x203, 0, At(100, 50)));
    for (const uint16_t key : {72, 73}) {  // "hi"
        send(Packet(0x100, key));
        send(Packet(0x101, key));
    }
    // The viewer leaves holding Shift and the left button.
    send(Packet(0x100, 16));
    send(Packet(0x201, 1, At(100, 50)));
    const auto events = window.WaitForInput(8);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].kind, test::ReceivedInput::Kind::kButtonPress);
    EXPECT_EQ(events[0].x, 100);
    EXPECT_EQ(events[0].y, 50);
    EXPECT_EQ(events[2].text, "h");
    EXPECT_EQ(events[4].text, "i");
    constexpr unsigned kHeld = ShiftMask | Button1Mask;
    EXPECT_EQ(window.PointerState() & kHeld, kHeld);

    viewer.HangUp();
    host.Join();
    EXPECT_EQ(window.PointerState() & kHeld, 0u);
}

// A viewer's "Paste Clipboard to Remote" presses the focused window's paste keys: in
// xterm and rxvt, whose stock keys paste only the primary selection, Shift+Insert once
// the selection holds the clipboard's text; in another terminal, where Ctrl+V types a
// literal ^V into the program inside, Ctrl+Shift+V; elsewhere Ctrl+V.
TEST_F(HostOnXServerTest, PastingPressesTheFocusedWindowsPasteKeys) {
    test::SocketPair sockets = test::SocketPair::Local();
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));
    ASSERT_TRUE(WaitUntil([&] { return host_.engine.Running(); }));
    const struct {
        const char* windowClass;
        KeySym key;
        unsigned modifiers;
        bool selectionFilled;
    } windows[] = {
        {"XTerm", XK_Insert, ShiftMask, true},
        {"UXTerm", XK_Insert, ShiftMask, true},
        {"URxvt", XK_Insert, ShiftMask, true},
        {"Gnome-terminal", XK_v, ControlMask | ShiftMask, false},
        {"konsole", XK_v, ControlMask | ShiftMask, false},
        {"kitty", XK_v, ControlMask | ShiftMask, false},
        {"Gedit", XK_v, ControlMask, false},
        {"firefox-esr", XK_v, ControlMask, false},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.windowClass);
        test::X11TestWindow window(0, 0, 320, 200, w.windowClass);
        ASSERT_TRUE(window.Ready());
        const int filledBefore = selectionsFilled_;
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(test::Control(InputControlCode::Action, 5))));
        // The modifiers go down, then the key is pressed and let go.
        const auto events = window.WaitForInput(std::popcount(w.modifiers) + 2);
        const auto key = std::find_if(events.begin(), events.end(), [&](const auto& e) {
            return e.kind == test::ReceivedInput::Kind::kKeyPress &&
                   (e.keysym == w.key || e.keysym == XK_V);
        });
        ASSERT_NE(key, events.end()) << "the paste key was not pressed";
        EXPECT_EQ(key->state & (ControlMask | ShiftMask), w.modifiers);
        EXPECT_EQ(selectionsFilled_ > filledBefore, w.selectionFilled);
    }

    // With no text to put in the selection, xterm gets no key, and the viewer hears that
    // the paste did not happen.
    clipboardHasText_ = false;
    test::X11TestWindow xterm(0, 0, 320, 200, "XTerm");
    ASSERT_TRUE(xterm.Ready());
    ASSERT_TRUE(viewer.Send(EncodeInputPacket(test::Control(InputControlCode::Action, 5))));
    EXPECT_TRUE(viewer.ReadUntil([](const SessionMessage& message) {
        const auto* notice = std::get_if<NoticeMessage>(&message.header);
        return notice != nullptr &&
               notice->code == static_cast<uint32_t>(NoticeCode::ActionNotDone) &&
               notice->value == 5;
    }));
    viewer.HangUp();
    host.Join();
}

// A picture with flat areas, edges and a patch of many colours, so the tile stream uses
// more than one kind of record.
void PaintTestPicture(test::X11TestClient& client) {
    client.FillRoot({0, 0, 320, 200}, 0x336699);
    client.FillRoot({10, 10, 150, 90}, 0xFFFFFF);
    client.FillRoot({20, 20, 140, 30}, 0x000000);
    client.FillRoot({200, 120, 310, 190}, 0xCC3300);
    for (int y = 0; y < 32; y += 2) {
        for (int x = 0; x < 64; x += 2) {
            const auto rgb = static_cast<uint32_t>((x * 4) << 16 | (y * 8) << 8 | (x + y) * 2);
            client.FillRoot({160 + x, 32 + y, 162 + x, 34 + y}, rgb);
        }
    }
}

// Reads tile frames, acknowledging each, until the picture they build is the X screen
// pixel for pixel; false when the stream ended, a frame did not decode, or `limit` passed.
// A picture of another size starts a new painter. Other messages go to `other`.
bool ReadUntilScreenShown(TestViewer& viewer, std::unique_ptr<test::ViewerFramePainter>& painter,
                          const std::vector<uint8_t>& screen, bool& sawKeyframeFirst,
                          const std::function<void(const SessionMessage&)>& other = {},
                          std::chrono::milliseconds limit = test::kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = viewer.Next();
        if (!message) {
            return false;
        }
        const auto* header = std::get_if<FrameHeader>(&message->header);
        if (header == nullptr) {
            if (other) {
                other(*message);
            }
            continue;
        }
        if (!painter || painter->Picture().width != header->width ||
            painter->Picture().height != header->height) {
            sawKeyframeFirst = header->keyframe != 0;
            painter = std::make_unique<test::ViewerFramePainter>(header->width, header->height);
        }
        if (!painter->Apply(*header, message->payload) ||
            !viewer.Send(EncodeInputPacket(
                test::Control(InputControlCode::FrameAck, 0, header->frameSequence)))) {
            return false;
        }
        if (painter->DifferingPixels(screen) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(HostOnXServerTest, AViewerOverTcpLoopbackReceivesTheScreenExactly) {
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    PaintTestPicture(client);
    test::SocketPair sockets = test::SocketPair::LoopbackTcp();
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));

    std::unique_ptr<test::ViewerFramePainter> painter;
    bool sawKeyframeFirst = false;
    EXPECT_TRUE(
        ReadUntilScreenShown(viewer, painter, test::ReadScreenPixels(320, 200), sawKeyframeFirst));
    EXPECT_TRUE(sawKeyframeFirst);

    // A change on the screen reaches the viewer as tiles, exact again once settled.
    client.FillRoot({40, 100, 120, 180}, 0x00FF00);
    EXPECT_TRUE(
        ReadUntilScreenShown(viewer, painter, test::ReadScreenPixels(320, 200), sawKeyframeFirst));

    viewer.HangUp();
    host.Join();
}

// The host captures a 3840 x 2400 screen at 3072 x 1920: the viewer settles on the
// box-filtered screen, pixel for pixel, and is told the size of the screen it comes from.
TEST_F(HostOnALargeXServerTest, AViewerReceivesTheScaledScreenExactly) {
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    client.FillRoot({0, 0, 3840, 2400}, 0x336699);
    client.FillRoot({400, 300, 2000, 1400}, 0xFFFFFF);
    client.FillRoot({2500, 1800, 3700, 2300}, 0xCC3300);
    auto scaledScreen = [] {
        const auto screen = test::ReadScreenPixels(3840, 2400);
        std::vector<uint8_t> scaled(size_t(3072) * 1920 * 4);
        libyuv::ARGBScale(screen.data(), 3840 * 4, 3840, 2400, scaled.data(), 3072 * 4, 3072, 1920,
                          libyuv::kFilterBox);
        for (size_t i = 3; i < scaled.size(); i += 4) {
            scaled[i] = 0xFF;
        }
        return scaled;
    };
    // Opening encoders for the large picture takes seconds in sanitizer builds.
    test::SocketPair sockets = test::SocketPair::LoopbackTcp();
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));

    std::unique_ptr<test::ViewerFramePainter> painter;
    bool sawKeyframeFirst = false;
    // On a machine shared with other sanitized tests the encoders for this picture took
    // 17 s to open and its first frame 30 s to arrive.
    std::optional<HostScreenSize> told;
    const auto noteSize = [&](const SessionMessage& message) {
        const auto* notice = std::get_if<NoticeMessage>(&message.header);
        if (notice != nullptr &&
            notice->code == static_cast<uint32_t>(NoticeCode::HostScreenSize)) {
            told = DecodeHostScreenSize(notice->value);
        }
    };
    EXPECT_TRUE(ReadUntilScreenShown(viewer, painter, scaledScreen(), sawKeyframeFirst, noteSize));
    ASSERT_TRUE(painter);
    // The notice may come after the picture.
    const HostScreenSize screen{3840, 2400};
    EXPECT_TRUE(told == screen || viewer.ReadUntil([&](const SessionMessage& message) {
        noteSize(message);
        return told == screen;
    }));

    viewer.HangUp();
    host.Join();
}

// A screen of 1280 x 480 that RandR divides into monitors.
class HostOnTwoMonitorsTest : public HostOnXServerFixture {
  protected:
    HostOnTwoMonitorsTest() : HostOnXServerFixture(1280, 480) {}
};

std::vector<uint8_t> ScreenPart(const platform::PixelRect& part) {
    const std::vector<uint8_t> screen = test::ReadScreenPixels(1280, 480);
    std::vector<uint8_t> pixels;
    for (int y = part.top; y < part.bottom; ++y) {
        const auto row = screen.begin() + (std::ptrdiff_t(y) * 1280 + part.left) * 4;
        pixels.insert(pixels.end(), row, row + std::ptrdiff_t(part.Width()) * 4);
    }
    return pixels;
}

// Each choice of screen, and a change of the monitors while the session runs: the
// viewer is told the host's screens, sees exactly the chosen one, and its click at a
// point of the picture lands on that point of the chosen screen.
TEST_F(HostOnTwoMonitorsTest, TheViewerSeesAndClicksTheScreenItChose) {
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    // The primary monitor on the right, so the first screen is not where the desktop
    // starts.
    const platform::PixelRect left{0, 0, 640, 480}, right{640, 0, 1280, 480};
    ASSERT_TRUE(client.SetMonitors({left, right}, 1));
    PaintTestPicture(client);
    client.FillRoot({700, 300, 1200, 460}, 0xFFCC00);
    // Not a loopback peer, so the viewer's input is injected.
    test::SocketPair sockets = test::SocketPair::Local();
    HostSide host(host_, sockets.Second());
    TestViewer viewer(sockets.First());
    ASSERT_TRUE(viewer.Admit(host_.accessCode.Current()));

    std::optional<HostScreens> told;
    std::optional<HostScreenSize> toldSize;
    const auto noteScreens = [&](const SessionMessage& message) {
        const auto* notice = std::get_if<NoticeMessage>(&message.header);
        if (notice != nullptr && notice->code == static_cast<uint32_t>(NoticeCode::HostScreens)) {
            told = DecodeHostScreens(notice->value);
        }
        if (notice != nullptr &&
            notice->code == static_cast<uint32_t>(NoticeCode::HostScreenSize)) {
            toldSize = DecodeHostScreenSize(notice->value);
        }
    };
    const struct {
        const char* what;
        std::optional<int32_t> choose;
        std::vector<platform::PixelRect> monitors;  // empty: as they are
        platform::PixelRect shown;
        HostScreens screens;
        int clickX, clickY;  // a point of the picture
    } steps[] = {
        {"the primary at first", std::nullopt, {}, right, {2, 0}, 150, 60},
        {"all screens", kAllScreens, {}, {0, 0, 1280, 480}, {2, kAllScreens}, 900, 300},
        {"the second screen", 1, {}, left, {2, 1}, 150, 60},
        {"the second screen after the monitors changed",
         std::nullopt,
         {{0, 0, 800, 480}, {800, 0, 1280, 480}},
         {800, 0, 1280, 480},
         {2, 1},
         150,
         60},
        {"the first screen", 0, {}, {0, 0, 800, 480}, {2, 0}, 150, 60},
    };
    std::unique_ptr<test::ViewerFramePainter> painter;
    bool sawKeyframeFirst = false;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.choose) {
            ASSERT_TRUE(viewer.Send(EncodeInputPacket(
                test::Control(InputControlCode::Action, ActionOfScreen(*step.choose)))));
        }
        if (!step.monitors.empty()) {
            ASSERT_TRUE(client.SetMonitors(step.monitors, 0));
        }
        told.reset();
        toldSize.reset();
        ASSERT_TRUE(ReadUntilScreenShown(viewer, painter, ScreenPart(step.shown), sawKeyframeFirst,
                                         noteScreens));
        // The notices may come after the picture; the size follows the screens.
        const HostScreenSize shownSize{static_cast<uint32_t>(step.shown.Width()),
                                       static_cast<uint32_t>(step.shown.Height())};
        EXPECT_TRUE((told == step.screens && toldSize == shownSize) ||
                    viewer.ReadUntil([&](const SessionMessage& message) {
                        noteScreens(message);
                        return told == step.screens && toldSize == shownSize;
                    }));

        // A small window where the click should land; it only hears a click inside it.
        const int landX = step.shown.left + step.clickX, landY = step.shown.top + step.clickY;
        test::X11TestWindow target(landX - 10, landY - 10, 20, 20);
        ASSERT_TRUE(target.Ready());
        const uint64_t at =
            (static_cast<uint64_t>(step.clickY * 65536 / step.shown.Height()) << 16) |
            static_cast<uint64_t>(step.clickX * 65536 / step.shown.Width());
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(Packet(0x203, 0, at))));
        const auto events = target.WaitForInput(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, test::ReceivedInput::Kind::kButtonPress);
        EXPECT_EQ(std::make_pair(events[0].x, events[0].y), std::make_pair(10, 10));
    }
    viewer.HangUp();
    host.Join();
}

}  // namespace
}  // namespace velmor
