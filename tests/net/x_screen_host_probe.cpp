// A host in a process of its own that shares the X screen of $DISPLAY as the application
// does (its X capture, with a screen larger than the capture's largest size scaled
// down), serving viewers on a free loopback port with the host session service and
// admitting the unattended password given. It keeps to the cores given (a list such as
// "0,1"), so a test can load them. On its control socket it writes "port N" once it
// listens and "closed" when a viewer's connection ends; "lent" is answered "lent N", N
// the most tiles the video plane held at once since the last "lent". "hold video" holds
// every picture back from the video encoder, as an encoder slow to restart does, once the
// viewer has taken a video frame, and is answered "held"; "release video" lets them
// through again and is answered "released" once the viewer has taken a video frame sent
// since. Any other line ends it.
// Arguments: password, cores, control socket descriptor.

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/plane_ownership_ledger.h"
#include "capture/viewer_video_states.h"
#include "foundation/settings.h"
#include "host/host_service.h"
#include "host/unattended_password.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/screen_source.h"
#include "tests/net/probe_host_acceptor.h"
#include "tests/support/child_process.h"
#include "tests/support/probe_reporter.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

bool KeepToCores(const std::string& list) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::istringstream in(list);
    std::string core;
    while (std::getline(in, core, ',')) {
        CPU_SET(std::stoi(core), &cores);
    }
    return sched_setaffinity(0, sizeof(cores), &cores) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string password = argv[1];
    const int control = std::atoi(argv[3]);
    // Before any thread starts: every thread of the host keeps to these cores.
    if (!KeepToCores(argv[2]))
        return 2;
    if (!sessionauth::SetUnattendedPassword(password))
        return 3;
    test::ProbeReporter report(control);

    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostDesktop desktop;
    // The gamma ramps of the private X server are not the test's to blank.
    desktop.blanker = std::make_shared<platform::MemoryDisplayBlanker>(
        std::make_shared<platform::MemoryMonitors>());
    HostService host{calls, clipboard, activity.journal, desktop};
    host.engine.UseScreenSource(platform::CreateScreenSource);

    {
        test::ProbeHostAcceptor viewers(host, "XScreenHost", [&report] { report.Line("closed"); });
        if (!viewers.Listening())
            return 4;
        report.Line("port " + std::to_string(viewers.Port()));
        // A tile stays lent until it is sent exact again, which takes far longer than a
        // look.
        std::atomic<size_t> mostLent{0};
        std::atomic<bool> watching{true};
        std::thread watch([&] {
            const PlaneOwnershipLedger& ledger = host.engine.Capture().Ownership();
            while (watching) {
                size_t most = mostLent.load();
                const size_t lent = ledger.LentTiles();
                while (lent > most && !mostLent.compare_exchange_weak(most, lent)) {
                }
                std::this_thread::sleep_for(2ms);
            }
        });
        HostCaptureSession& capture = host.engine.Capture();
        const ViewerVideoStates& video = capture.ViewerVideo();
        for (;;) {
            const std::string command = test::ReadLineWithTimeout(control, 3600s);
            if (command == "lent") {
                report.Line("lent " + std::to_string(mostLent.exchange(0)));
            } else if (command == "hold video") {
                if (test::WaitUntil([&] { return video.LastDecodedSequence() != 0; })) {
                    capture.VideoPlane().HoldPictures(true);
                    report.Line("held");
                }
            } else if (command == "release video") {
                const uint32_t sent = video.LastSentSequence();
                capture.VideoPlane().HoldPictures(false);
                if (test::WaitUntil([&] { return video.LastDecodedSequence() > sent; })) {
                    report.Line("released");
                }
            } else {
                break;
            }
        }
        watching = false;
        watch.join();
    }
    host.engine.Shutdown();
    common::Logger::Shutdown();
    return 0;
}
