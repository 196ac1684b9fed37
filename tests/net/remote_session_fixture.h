#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/receive_folder.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/remote_input_injection.h"
#include "host/temporary_access_code.h"
#include "net/dialler.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "protocol/input_packet.h"
#include "tests/net/network_namespaces.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "viewer/viewer_service.h"

// A full session between the real dialler and viewer on one side and the real listener
// and host session service on the other, with the host's screen on an Xvfb of its own.

namespace velmor::test {

using namespace std::chrono_literals;
using prompts::ConsentAnswer;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 192;
inline constexpr const char* kHostDeviceId = "555666777";

// BGRA rows, packed, with every alpha byte 255: what a picture looks like on screen.
using Pixels = std::vector<uint8_t>;

inline Pixels Opaque(const uint8_t* bgra, size_t size) {
    Pixels pixels(bgra, bgra + size);
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    return pixels;
}

inline size_t DifferingPixels(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) {
        return std::max(a.size(), b.size()) / 4;
    }
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        differing += std::memcmp(&a[i], &b[i], 4) != 0 ? 1 : 0;
    }
    return differing;
}

// The host's screen: an Xvfb of its own, painted with blocks no tile of which repeats
// its neighbour. The host service's input injector connects to it on first use.
class HostScreen {
  public:
    HostScreen() {
        if (!xvfb_.Started() || !client_.Connected()) {
            return;
        }
        ready_ = true;
        for (int y = 0; y < kScreenHeight; y += 16) {
            for (int x = 0; x < kScreenWidth; x += 24) {
                const uint32_t rgb = (static_cast<uint32_t>(x) * 0x0B0503u) ^
                                     (static_cast<uint32_t>(y) * 0x031107u) ^ 0x204060u;
                client_.FillRoot({x, y, x + 24, y + 16}, rgb & 0xFFFFFF);
            }
        }
        // The pointer rests where the cursor cannot cover anything of the picture.
        client_.WarpPointer(kScreenWidth - 1, kScreenHeight - 1);
    }

    bool Ready() const { return ready_; }
    Pixels Read() const { return test::ReadScreenPixels(kScreenWidth, kScreenHeight); }

  private:
    test::XvfbServer xvfb_{kScreenWidth, kScreenHeight};
    test::X11TestClient client_;
    bool ready_ = false;
};

// Runs the main queue, as the interface thread does, until `done` or `limit`; true
// when done.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kHangLimit) {
    return WaitUntilPumping(done, limit);
}

// The newest picture a session presented.
struct Canvas {
    std::mutex mutex;
    Pixels pixels;
    uint32_t width = 0;
};

// The host's network side on the real ports: the listener serving each viewer with the
// host service, and the discovery responder.
struct HostServices {
    explicit HostServices(HostService& host)
        : listener{HostViewerConnectionRunner(host), host.lockout, host.activity},
          responder{kHostDeviceId, host.activity} {}

    HostStreamListener listener;
    DiscoveryResponder responder;
};

// A full session between the real dialler and viewer on one side and the real listener
// and host session service on the other. The test thread is the interface thread: it
// runs the main queue, where the viewer's password window answers with the host's
// access code, and the viewer's canvas keeps the newest picture presented.
class RemoteSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reports_.outputs = [canvas = canvas_](const ViewerSession&) {
            ViewerSessionOutputs outputs;
            outputs.present = [canvas](const uint8_t* pixels, uint32_t width, uint32_t height) {
                std::lock_guard lock(canvas->mutex);
                canvas->pixels = Opaque(pixels, size_t{width} * height * 4);
                canvas->width = width;
                return true;
            };
            return outputs;
        };
    }

    void TearDown() override {
        // Sessions a failed test left open end before the next test starts.
        for (const auto& session : viewer_.Sessions().Snapshot()) {
            session->Close();
        }
        PumpUntil([&] {
            return viewer_.Sessions().Snapshot().empty() && hostService_.engine.ViewerCount() == 0;
        });
        viewer_.EndSessions();
        host_.reset();
        hostService_.engine.Shutdown();
        platform::PumpMainQueue();
    }

    // Dials `target` from inside `from` as the test's viewer service does; the password
    // window answers with the host's current access code.
    std::shared_ptr<ViewerSession> Dial(const test::NetworkNamespace& from,
                                        const std::string& target) {
        DialContext dial = viewer_.Dials().Begin(false);
        dial.target = target;
        return Dial(from, target, ViewerDialHooks(viewer_, dial));
    }
    // The same with the dialler's `hooks`.
    std::shared_ptr<ViewerSession> Dial(const test::NetworkNamespace& from,
                                        const std::string& target, const DialHooks& hooks) {
        windows_->ScriptAnswer(ConsentAnswer::kAllow, hostService_.accessCode.Current());
        DialSettings settings;
        settings.ownAddress = viewer_.Addresses().Primary();
        from.Run([&] { DialTarget(target, hooks, settings); });
        std::shared_ptr<ViewerSession> session;
        PumpUntil([&] {
            const auto sessions = viewer_.Sessions().Snapshot();
            session = sessions.empty() ? nullptr : sessions.front();
            return session != nullptr;
        });
        return session;
    }

    // Makes `machine` the host: its own X screen, the listener on TCP 9876 and, when
    // asked, the discovery responder, all serving until the test ends.
    void ServeFrom(const test::NetworkNamespace& machine, bool discoverable) {
        screen_ = std::make_unique<HostScreen>();
        ASSERT_TRUE(screen_->Ready());
        machine.Run([&] {
            host_ = std::make_unique<HostServices>(hostService_);
            ASSERT_TRUE(host_->listener.Start());
            if (discoverable) {
                ASSERT_TRUE(host_->responder.Start());
            }
        });
    }

    // Waits until the presented picture is the host's screen, pixel for pixel.
    void ExpectHostPicture() {
        const Pixels expected = screen_->Read();
        ASSERT_EQ(expected.size(), size_t{kScreenWidth} * kScreenHeight * 4);
        size_t differing = expected.size() / 4;
        size_t presentedBytes = 0;
        PumpUntil([&] {
            std::lock_guard lock(canvas_->mutex);
            differing = DifferingPixels(canvas_->pixels, expected);
            presentedBytes = canvas_->pixels.size();
            return differing == 0;
        });
        EXPECT_EQ(differing, 0u) << "pixels of the viewer's picture differ from the host's screen ("
                                 << presentedBytes << " bytes presented)";
    }

    // The viewer hangs up; both ends are gone once this returns.
    void HangUp(std::shared_ptr<ViewerSession> session) {
        ASSERT_TRUE(session);
        const std::weak_ptr<ViewerSession> watched = session;
        session->Close();
        session.reset();
        EXPECT_TRUE(PumpUntil([&] {
            return watched.expired() && hostService_.engine.ViewerCount() == 0 &&
                   hostService_.connections.Sockets().empty();
        })) << "the session did not end on both sides";
        std::lock_guard lock(canvas_->mutex);
        canvas_->pixels.clear();
    }

    test::TempHome home_;
    std::unique_ptr<HostScreen> screen_;
    // Before the listener, which serves viewers with it.
    test::RecordingActivity activity_;
    media::CallService calls_;
    // The host machine's clipboard: none unless a test's SetUp gives one before the base's.
    std::shared_ptr<platform::Clipboard> machineClipboard_;
    ClipboardSync clipboard_{[this] { return machineClipboard_; }, ReceiveFolder};
    HostService hostService_{calls_, clipboard_, activity_.journal};
    std::unique_ptr<HostServices> host_;
    // The viewer side of the test's machine, as the application builds it.
    RecordingViewerObserver reports_;
    std::shared_ptr<prompts::ScriptedPromptWindows> windows_ =
        std::make_shared<prompts::ScriptedPromptWindows>();
    ViewerService viewer_{reports_, calls_, clipboard_, activity_.journal,
                          std::make_shared<prompts::LocalPrompts>(windows_)};
    // Shared with the sessions' present sinks, which may outlive a failed test.
    std::shared_ptr<Canvas> canvas_ = std::make_shared<Canvas>();
};

inline InputPacket PointerPacket(InputMessage message, int x, int y) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(message);
    packet.pointerOrValue = static_cast<uint64_t>(x * 65536 / kScreenWidth) |
                            (static_cast<uint64_t>(y * 65536 / kScreenHeight) << 16);
    return packet;
}

inline InputPacket KeyPacket(InputMessage message, uint16_t virtualKey) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(message);
    packet.value = virtualKey;
    return packet;
}

// A click at (100, 60) and the key A, as a viewer's canvas sends them, once the host's
// `engine` serves the session (input that comes before its pipeline runs is not kept).
inline void SendClickAndKey(ViewerSession& session, const HostBroadcastEngine& engine) {
    ASSERT_TRUE(PumpUntil([&] { return engine.Running(); }));
    EXPECT_TRUE(session.SendPacket(PointerPacket(InputMessage::MouseMove, 100, 60)));
    EXPECT_TRUE(session.SendPacket(PointerPacket(InputMessage::LeftDown, 100, 60)));
    EXPECT_TRUE(session.SendPacket(PointerPacket(InputMessage::LeftUp, 100, 60)));
    EXPECT_TRUE(session.SendPacket(KeyPacket(InputMessage::KeyDown, 'A')));
    EXPECT_TRUE(session.SendPacket(KeyPacket(InputMessage::KeyUp, 'A')));
}

// Sends a click and the key A and expects both at the host's X server, on a window that
// covers its screen.
inline void ExpectClickAndKeyArrive(ViewerSession& session, const HostBroadcastEngine& engine) {
    test::X11TestWindow window(0, 0, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(window.Ready());
    SendClickAndKey(session, engine);
    const auto received = window.WaitForInput(4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].kind, test::ReceivedInput::Kind::kButtonPress);
    EXPECT_EQ(received[0].button, 1u);
    EXPECT_EQ(std::make_pair(received[0].x, received[0].y), std::make_pair(100, 60));
    EXPECT_EQ(received[1].kind, test::ReceivedInput::Kind::kButtonRelease);
    EXPECT_EQ(received[2].kind, test::ReceivedInput::Kind::kKeyPress);
    EXPECT_EQ(received[2].keysym, static_cast<uint64_t>(XK_a));
    EXPECT_EQ(received[3].kind, test::ReceivedInput::Kind::kKeyRelease);
}

}  // namespace velmor::test
