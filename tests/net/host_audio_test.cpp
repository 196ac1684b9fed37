#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/host_viewer_connection.h"
#include "host/temporary_access_code.h"
#include "platform/host_prompts.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port whose connections the host session
// service serves, each on a thread of its own, until the object goes away.
class LoopbackHost {
  public:
    explicit LoopbackHost(int viewers) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, viewers) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this, viewers] {
            for (int n = 0; n < viewers; ++n) {
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    return;
                connections_.emplace_back([this, connection] {
                    RunHostViewerConnection(service_, connection, "AudioTestHost", false);
                    close(connection);
                });
            }
        });
    }
    ~LoopbackHost() {
        shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        for (auto& connection : connections_)
            connection.join();
        close(listener_);
    }
    uint16_t Port() const { return port_; }
    HostBroadcastEngine& Engine() { return service_.engine; }
    std::string AccessCode() { return service_.accessCode.Current(); }

  private:
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    HostService service_{calls_, clipboard_, activity_.journal};
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

// The host's machine plays a tone; two viewers, each a process of its own with an
// audio server of its own (two machines), connect over real encrypted sessions and
// must each play that tone on their own speakers.
TEST(HostAudio, ReachesTwoViewersEachPlayingIntoItsOwnAudioServer) {
    test::TempHome home;
    test::XvfbServer screen(320, 192);
    test::PulseAudioServer hostAudio;
    test::PulseAudioServer firstViewerAudio(false);
    test::PulseAudioServer secondViewerAudio(false);
    VELMOR_SKIP_UNLESS(screen.Started() && hostAudio.Started() && firstViewerAudio.Started() &&
                           secondViewerAudio.Started(),
                       "needs Xvfb and PulseAudio");
    test::TonePlayer music("vsink", 2, 1000);
    ASSERT_TRUE(music.Playing());
    {
        LoopbackHost host(2);
        ASSERT_NE(host.Port(), 0);
        // The access code changes once it admitted someone: each viewer gets the
        // current one, and the next starts once the host serves the previous.
        auto startViewer = [&](test::ChildProcess& viewer, const test::PulseAudioServer& audio,
                               int served) {
            if (!viewer.Start({"env", "PULSE_SERVER=" + audio.Server(),
                               test::InBuildTree(VELMOR_AUDIO_VIEWER_PROBE),
                               std::to_string(host.Port()), host.AccessCode(), "40"})) {
                return false;
            }
            return test::WaitUntil([&] { return host.Engine().ViewerCount() == served; });
        };
        test::ChildProcess first, second;
        ASSERT_TRUE(startViewer(first, firstViewerAudio, 1));
        ASSERT_TRUE(startViewer(second, secondViewerAudio, 2));

        EXPECT_TRUE(test::HearsTone("vsink.monitor", 2, 1000, firstViewerAudio.Server()));
        EXPECT_TRUE(test::HearsTone("vsink.monitor", 2, 1000, secondViewerAudio.Server()));

        first.Stop();
        second.Stop();
    }
}

}  // namespace
}  // namespace velmor
