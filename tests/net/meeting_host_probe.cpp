// A meeting host in a process of its own, for tests that must be able to kill it. It
// serves viewers on a free loopback port with the host session service, admitting the
// unattended password given, hosts a meeting that nobody presents in at first, and
// shows a screen that keeps changing. On its control socket it writes "port N" once it
// listens and reads commands, one a line: "present" (the host takes the presenter slot)
// and "stop" (it gives the slot up), each answered "done" and the command, and "relay
// ADDRESS PORT SESSION" (it joins that relay as a host introduced to a viewer does and
// serves the viewer that comes through it beside the others), answered "done relay" once
// it joined. Given a relay (address, port and session), it serves the one viewer that
// comes through that relay instead, and writes "joined" once it did.
// Arguments: password, [relay address, relay port, session,] control socket descriptor.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "foundation/settings.h"
#include "host/host_service.h"
#include "host/host_viewer_connection.h"
#include "host/unattended_password.h"
#include "net/relay_connection.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_limit.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/recording_activity.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

constexpr int kWidth = 256;
constexpr int kHeight = 128;

void Report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6)
        return 2;
    const std::string password = argv[1];
    const int control = std::atoi(argv[argc - 1]);
    const bool relayed = argc == 6;
    if (!sessionauth::SetUnattendedPassword(password))
        return 3;
    if (!settings::SetCallFeaturesEnabled(true))
        return 3;

    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    auto screen =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, kWidth, kHeight});
    host.engine.UseScreenSource(
        [screen] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    hostcall::CallRegistry& registry = calls.hostCall.registry;
    registry.StartMeeting();

    std::vector<std::thread> connections;
    std::mutex connectionsMutex;
    const auto serve = [&](int connection, bool viaRelay) {
        const std::lock_guard lock(connectionsMutex);
        connections.emplace_back([&host, connection, viaRelay] {
            RunHostViewerConnection(host, connection, "MeetingTestHost", viaRelay);
            close(connection);
        });
    };
    const auto serveThroughRelay = [&](const std::string& address, const std::string& port,
                                       const std::string& session) {
        RendezvousServer relay;
        relay.address = address;
        relay.relayPort = static_cast<uint16_t>(std::atoi(port.c_str()));
        const int connection = JoinRelay(relay, session, velmor::test::kHangLimit);
        if (connection >= 0)
            serve(connection, true);
        return connection >= 0;
    };
    uint16_t port = 0;
    const int listener = relayed ? -1 : test::ListenOnLoopback(port);
    std::thread acceptor;
    if (relayed) {
        if (!serveThroughRelay(argv[2], argv[3], argv[4]))
            return 4;
    } else if (listener < 0) {
        return 4;
    } else {
        acceptor = std::thread([&] {
            for (;;) {
                const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    return;
                serve(connection, false);
            }
        });
    }
    // A moving stripe: every capture differs, so frames keep coming while anyone takes them.
    std::atomic<bool> showing{true};
    std::thread painter([&] {
        for (uint32_t step = 0; showing.load(); ++step) {
            platform::ScreenFrame frame = platform::MakeSolidFrame(kWidth, kHeight, 0xFF204080u);
            auto pixels = std::make_shared<platform::PixelBuffer>(frame.pixels->Size());
            std::copy_n(frame.Data(), pixels->Size(), pixels->Data());
            const size_t row = (step % kHeight) * kWidth * 4;
            std::fill_n(pixels->Data() + row, kWidth * 4, uint8_t{0xFF});
            frame.pixels = pixels;
            screen->Show(frame);
            std::this_thread::sleep_for(40ms);  // the screen's own pace, not a wait
        }
    });
    Report(control, relayed ? std::string("joined") : "port " + std::to_string(port));

    for (;;) {
        const std::string command = test::ReadLineWithTimeout(control, 600s);
        if (command == "present") {
            registry.SetHostPresenting(true);
        } else if (command == "stop") {
            registry.SetHostPresenting(false);
        } else if (command.starts_with("relay ")) {
            std::istringstream words(command.substr(6));
            std::string address, relayPort, session;
            words >> address >> relayPort >> session;
            if (!serveThroughRelay(address, relayPort, session))
                break;
        } else {
            break;
        }
        Report(control, "done " + command);
    }
    showing = false;
    painter.join();
    if (acceptor.joinable()) {
        shutdown(listener, SHUT_RDWR);
        acceptor.join();
        close(listener);
    }
    host.connections.CloseAll();
    const std::lock_guard lock(connectionsMutex);
    for (auto& connection : connections)
        connection.join();
    host.engine.Shutdown();
    common::Logger::Shutdown();
    return 0;
}
