#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/hang_limit.h"

namespace velmor::test {

XvfbServer::XvfbServer(int width, int height) {
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd lets the server pick a free display number and tell us which.
    const bool started =
        process_.Start({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                        screen, "-nolisten", "tcp", "-noreset", "+extension", "XTEST", "+extension",
                        "DAMAGE", "+extension", "XFIXES", "+extension", "RANDR"},
                       displayPipe[1]);
    close(displayPipe[1]);
    if (started) {
        // The server says its display once it is up: well under a second on an idle
        // machine, more than a minute on one loaded many times over.
        const std::string number = ReadLineWithTimeout(displayPipe[0], kHangLimit);
        if (!number.empty()) {
            display_ = ":" + number;
            displayEnv_ = std::make_unique<ScopedEnv>("DISPLAY", display_.c_str());
        }
    }
    close(displayPipe[0]);
    if (display_.empty()) {
        process_.Stop();
    }
}

XvfbServer::~XvfbServer() {
    displayEnv_.reset();
    process_.Stop();
}

}  // namespace velmor::test
