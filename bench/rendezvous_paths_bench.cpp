// Time to a connection by device ID on each path a network leaves open (LAN, direct
// across NAT, hole punch, relay): from the viewer's request to the signalling server
// until the host has read the first byte the viewer sent over the connection the
// connectivity check found. The machines, their NAT routers and the tests' rendezvous
// server run in network namespaces, so this needs root, iproute2 and nftables.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "net/host_stream_listener.h"
#include "tests/net/nat_network.h"
#include "tests/net/rendezvous_end.h"
#include "tests/support/recording_activity.h"

namespace {

using namespace std::chrono_literals;
using velmor::test::PathNetwork;

const std::array<const PathNetwork*, 4> kPaths = {
    &velmor::test::kLanPath, &velmor::test::kDirectPath, &velmor::test::kPunchPath,
    &velmor::test::kRelayPath};

// The host's side of the measurement: set once a connection delivers the viewer's byte.
class FirstByte {
  public:
    velmor::HostConnectionRunner Runner() {
        return [this](int socket, const std::string&, bool) {
            char byte = 0;
            if (recv(socket, &byte, 1, 0) == 1) {
                {
                    std::lock_guard lock(mutex_);
                    arrived_ = true;
                }
                changed_.notify_all();
            }
        };
    }
    bool Wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return arrived_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
};

void BM_TimeToConnection(benchmark::State& state) {
    const PathNetwork& path = *kPaths[static_cast<size_t>(state.range(0))];
    state.SetLabel(path.name);
    if (!velmor::test::NatNetwork::Possible()) {
        state.SkipWithError("NAT networks need root, iproute2 and nftables");
        return;
    }
    for (auto _ : state) {
        velmor::test::PathUnderTest setup(path);
        if (!setup.Ready()) {
            state.SkipWithError("could not build the network or start the server");
            return;
        }
        FirstByte firstByte;
        const velmor::sessionauth::PeerLockout lockout;
        velmor::test::RecordingActivity activity;
        velmor::HostStreamListener listener(firstByte.Runner(), lockout, activity.journal);
        setup.hostMachine.Run([&] { listener.Start(); });
        velmor::PeerConnectionHooks hostHooks(firstByte.Runner());
        velmor::test::RendezvousEnd host(setup.hostMachine, "555666777", hostHooks);

        std::mutex socketsMutex;
        std::vector<int> viewerSockets;
        // The viewer's machine hosts nothing in this run.
        velmor::PeerConnectionHooks viewerHooks([](int, const std::string&, bool) {});
        viewerHooks.startViewerSession = [&](const velmor::DialContext&, int socket,
                                             const std::string&,
                                             velmor::ConnectionHistory::Outcome) {
            send(socket, "x", 1, MSG_NOSIGNAL);
            std::lock_guard lock(socketsMutex);
            viewerSockets.push_back(socket);
        };
        velmor::test::RendezvousEnd viewer(setup.viewerMachine, "111222333", viewerHooks);
        if (!setup.server.WaitForRegistration("555666777", true) ||
            !setup.server.WaitForRegistration("111222333", true)) {
            state.SkipWithError("the machines did not register");
            return;
        }

        const auto start = std::chrono::steady_clock::now();
        viewer.client->RequestConnect("555666777");
        const bool connected = firstByte.Wait();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        listener.Stop();
        {
            std::lock_guard lock(socketsMutex);
            for (int socket : viewerSockets) {
                close(socket);
            }
        }
        if (!connected) {
            state.SkipWithError("no connection came of the request");
            return;
        }
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(BM_TimeToConnection)
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
