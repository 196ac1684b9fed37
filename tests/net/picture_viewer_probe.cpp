// A viewer in a process of its own that dials a host on 127.0.0.1 with the viewer's
// whole session (opening, receive loop, tile and video decoding, compositor and
// presenter), the unattended password given, and compares what it presents with a
// picture the test expects. Commands on its control socket, one a line:
// "expect W H PATH" (the expected picture: W x H BGRA pixels packed in the file PATH;
// alpha is not compared) answered "exact N" once the Nth expected picture is shown,
// "screen N" (shows the host's screen N, 0 the first, as the session's Screens menu
// does) and "quit", which ends the session. It writes "ended DETAIL" when the session ends,
// DETAIL being what the session's tab says about it. Arguments: port, password, control
// socket descriptor.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "protocol/input_packet.h"
#include "protocol/screen_choice.h"
#include "tests/net/probe_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/probe_reporter.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_service.h"
#include "viewer/viewer_session_ending.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

bool SamePicture(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& expected) {
    if (shown.size() != expected.size() || shown.empty())
        return false;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (((shown[i] ^ expected[i]) & 0x00FFFFFFu) != 0)
            return false;
    }
    return true;
}

// Compares what the session shows with the picture expected, on a thread of its own so
// the session's reader is held up only by a copy of each picture; "exact N" is said once
// the latest picture shown is the Nth expected one.
class PictureJudge {
  public:
    explicit PictureJudge(test::ProbeReporter& report)
        : report_(report), thread_([this] { Judge(); }) {}
    ~PictureJudge() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Shown(const uint8_t* pixels, uint32_t width, uint32_t height) {
        std::lock_guard lock(mutex_);
        latest_.resize(size_t(width) * height);
        std::memcpy(latest_.data(), pixels, latest_.size() * 4);
        latestSize_ = {width, height};
        fresh_ = true;
        changed_.notify_all();
    }
    void Expect(uint32_t width, uint32_t height, const std::vector<uint8_t>& picture) {
        std::lock_guard lock(mutex_);
        expected_.resize(picture.size() / 4);
        std::memcpy(expected_.data(), picture.data(), expected_.size() * 4);
        expectedSize_ = {width, height};
        ++expectation_;
        changed_.notify_all();
    }

  private:
    void Judge() {
        std::unique_lock lock(mutex_);
        int met = 0;
        int judged = 0;  // the expectation the picture being judged was last judged for
        std::vector<uint32_t> picture;
        std::pair<uint32_t, uint32_t> pictureSize{0, 0};
        std::vector<uint32_t> expected;
        std::pair<uint32_t, uint32_t> expectedSize{0, 0};
        while (!stopping_) {
            const bool newPicture = fresh_;
            if ((!newPicture && judged == expectation_) || met == expectation_) {
                changed_.wait(lock);
                continue;
            }
            if (newPicture) {
                picture.swap(latest_);
                pictureSize = latestSize_;
                fresh_ = false;
            }
            if (judged != expectation_) {
                expected = expected_;
                expectedSize = expectedSize_;
                judged = expectation_;
            }
            lock.unlock();
            const bool same = pictureSize == expectedSize && SamePicture(picture, expected);
            lock.lock();
            if (same) {
                met = judged;
                report_.Line("exact " + std::to_string(met));
            }
        }
    }

    test::ProbeReporter& report_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> latest_;
    std::pair<uint32_t, uint32_t> latestSize_{0, 0};
    bool fresh_ = false;
    std::vector<uint32_t> expected_;
    std::pair<uint32_t, uint32_t> expectedSize_{0, 0};
    int expectation_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string password = argv[2];
    const int control = std::atoi(argv[3]);
    test::ProbeReporter report(control);

    test::ProbeViewer probe(password);
    ViewerService& viewer = probe.service;

    auto session = probe.DialLoopback(port);
    if (!session)
        return 3;

    PictureJudge judge(report);
    std::atomic<bool> ended{false};
    std::thread commander([&] {
        while (!ended.load()) {
            const std::string command = test::ReadLineWithTimeout(control, 100ms);
            if (command.empty())
                continue;
            std::istringstream words(command);
            std::string verb, path;
            uint32_t width = 0, height = 0;
            if (int32_t screen = 0; command.starts_with("screen ") && words >> verb >> screen) {
                InputPacket choice;
                choice.msg = static_cast<uint32_t>(InputControlCode::Action);
                choice.value = ActionOfScreen(screen);
                session->SendPacket(choice);
                continue;
            }
            if (!(words >> verb >> width >> height >> path) || verb != "expect") {
                session->CloseAsAsked();
                return;
            }
            std::ifstream file(path, std::ios::binary);
            judge.Expect(width, height,
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
        }
    });
    RunViewerReceiveLoop(viewer, session, session->target,
                         [&](const uint8_t* pixels, uint32_t width, uint32_t height) {
                             judge.Shown(pixels, width, height);
                             return true;
                         },
                         {});
    report.Line("ended " + DescribeSessionEnding(*session).detail);
    ended = true;
    commander.join();
    common::Logger::Shutdown();
    return 0;
}
