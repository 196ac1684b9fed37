// A meeting guest in a process of its own that shows the host's desktop as the viewer
// does: it joins a host's meeting on 127.0.0.1 with the viewer's whole session (opening,
// receive loop, tile and video decoding, compositor and presenter), the unattended
// password given, and reads the number of every picture it presents from a counter
// screen of the size given (tests/net/counter_picture.h). On its report descriptor it
// writes "shown N at=NS" whenever the number it presents changes (NS the steady clock's
// nanoseconds, which every process on the machine shares), "chat TEXT at=NS" for every
// chat line that reaches it, "behind at=NS" and "caught-up at=NS" as its receive loop
// falls behind the host and catches up again, "sound N at=NS" when the host's sound
// played here rose to N frames (at most every 100 ms) and "ended at=NS" when the
// session ends. Any command on
// that descriptor ends the session. Arguments: port, password, screen width, screen
// height, control socket descriptor.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/logger.h"
#include "tests/net/counter_picture.h"
#include "tests/net/guest_chat_and_sound_reports.h"
#include "tests/net/probe_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/probe_reporter.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_service.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string password = argv[2];
    const int screenWidth = std::atoi(argv[3]);
    const int screenHeight = std::atoi(argv[4]);
    const int control = std::atoi(argv[5]);
    if (screenWidth <= 0 || screenHeight <= 0)
        return 2;
    test::ProbeReporter report(control);

    test::ProbeViewer probe(password);
    ViewerService& viewer = probe.service;

    auto session = probe.DialLoopback(port);
    if (!session)
        return 3;
    session->meeting = true;

    std::atomic<bool> ended{false};
    std::thread commander([&] {
        while (!ended.load()) {
            if (!test::ReadLineWithTimeout(control, 100ms).empty()) {
                session->CloseAsAsked();
                return;
            }
        }
    });
    const test::GuestChatAndSoundReports reports(
        report, [&session] { return session->callState.ChatLog(); }, probe.calls.players.screen);
    ViewerMessageSinks sinks;
    sinks.catchingUp = [&report](bool behind) { report.Line(behind ? "behind" : "caught-up"); };
    uint32_t shown = 0;
    RunViewerReceiveLoop(
        viewer, session, session->target,
        [&](const uint8_t* pixels, uint32_t width, uint32_t height) {
            const auto number =
                test::ReadCounterPicture(pixels, width, height, screenWidth, screenHeight);
            if (number && *number != shown) {
                shown = *number;
                report.Line("shown " + std::to_string(shown));
            }
            return true;
        },
        std::move(sinks));
    report.Line("ended");
    ended = true;
    commander.join();
    common::Logger::Shutdown();
    return 0;
}
