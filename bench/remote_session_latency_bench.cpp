// End-to-end latency of a remote session on loopback: the host captures a 1920x1080
// X server (Xvfb) whose screen changes 30 times a second, and the viewer in the same
// process decodes and composes what the host sends. Measured from the moment a change
// is painted to the first presented viewer picture that shows it; median and 95th
// percentile in milliseconds. Beside it, the same changes seen by the host's screen
// source alone: the part of the latency that capture itself takes. The session runs over a
// direct loopback connection or through the tests' relay (the second argument, 1), so
// the relay's share shows beside the direct path.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/broadcast_engine.h"
#include "host/temporary_access_code.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/screen_source.h"
#include "tests/support/rendezvous_test_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/loopback_remote_session.h"
#include "tests/viewer/recording_viewer_observer.h"

namespace {

using namespace std::chrono_literals;
using velmor::platform::PixelRect;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kChangeEvery = std::chrono::microseconds(33'333);
constexpr int kChanges = 300;
// The changed square is centred on the pixel that the far end watches; its side is the
// benchmark's argument: 200 pixels, or 24 (a few typed characters).
constexpr int kProbeX = 960;
constexpr int kProbeY = 540;

PixelRect Square(int64_t side) {
    const int32_t half = static_cast<int32_t>(side / 2);
    return {kProbeX - half, kProbeY - half, kProbeX + half, kProbeY + half};
}
// The video plane is lossy: a colour counts as shown within this distance.
constexpr int kTolerance = 24;

constexpr std::array<uint32_t, 6> kColours = {0xE02020, 0x20E020, 0x2020E0,
                                              0xE0E020, 0x20E0E0, 0xE020E0};

// One private X server for the whole run, started on first use.
velmor::test::XvfbServer& Xvfb() {
    static velmor::test::XvfbServer xvfb(kWidth, kHeight);
    return xvfb;
}

bool ShowsColour(const uint8_t* bgra, uint32_t rgb) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    return std::abs(bgra[2] - r) <= kTolerance && std::abs(bgra[1] - g) <= kTolerance &&
           std::abs(bgra[0] - b) <= kTolerance;
}

// When each change was painted and when it was first seen. A picture shows the newest
// change painted in its colour; a change overtaken by the next one before it was shown
// is never seen.
class ChangeClock {
  public:
    void Painted(int64_t atUs) {
        std::lock_guard lock(mutex_);
        paintedAtUs_.push_back(atUs);
    }
    void Seen(const uint8_t* probe) {
        const int64_t now = velmor::platform::SteadyNowUs();
        std::lock_guard lock(mutex_);
        for (int index = static_cast<int>(paintedAtUs_.size()) - 1;
             index > lastSeen_ &&
             index > static_cast<int>(paintedAtUs_.size()) - 1 - static_cast<int>(kColours.size());
             --index) {
            if (!ShowsColour(probe, kColours[static_cast<size_t>(index) % kColours.size()]))
                continue;
            lastSeen_ = index;
            latenciesMs_.push_back(
                static_cast<double>(now - paintedAtUs_[static_cast<size_t>(index)]) / 1000.0);
            return;
        }
    }
    std::vector<double> Latencies() {
        std::lock_guard lock(mutex_);
        return latenciesMs_;
    }

  private:
    std::mutex mutex_;
    std::vector<int64_t> paintedAtUs_;
    int lastSeen_ = -1;
    std::vector<double> latenciesMs_;
};

// Paints kChanges changes at 30 per second, calling `idle` between them.
template <typename Idle>
void PaintChanges(velmor::test::X11TestClient& x, const PixelRect& square, ChangeClock& changes,
                  Idle idle) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kChanges; ++i) {
        changes.Painted(velmor::platform::SteadyNowUs());
        x.FillRoot(square, kColours[static_cast<size_t>(i) % kColours.size()]);
        next += kChangeEvery;
        while (std::chrono::steady_clock::now() < next)
            idle();
    }
}

void Report(benchmark::State& state, std::vector<double> latencies) {
    if (latencies.empty()) {
        state.SkipWithError("no change reached the far end");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<size_t>(share * static_cast<double>(latencies.size())))];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["seen"] = static_cast<double>(latencies.size());
    state.counters["painted"] = kChanges;
}

// A socket that joined the relay on this machine under `session`, or -1.
int JoinRelay(uint16_t relayPort, const std::string& session) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relayPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string line = session + "\n";
    if (socket < 0 ||
        connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        send(socket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        if (socket >= 0)
            close(socket);
        return -1;
    }
    return socket;
}

// The viewer's and the host's ends: straight over loopback, or both joined to the relay.
velmor::test::SocketPair SessionSockets(bool viaRelay, velmor::test::RendezvousTestServer& relay) {
    if (!viaRelay)
        return velmor::test::SocketPair::LoopbackTcp();
    const uint16_t port = relay.BoundPorts().relay;
    return velmor::test::SocketPair::Adopt(JoinRelay(port, "bench"), JoinRelay(port, "bench"));
}

void BM_RemoteSessionLatency1080p30(benchmark::State& state) {
    if (!Xvfb().Started()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    velmor::test::TempHome home;
    velmor::test::X11TestClient x;
    auto monitors = std::make_shared<velmor::platform::MemoryMonitors>();
    velmor::media::CallService calls;
    velmor::ClipboardSync clipboard;
    velmor::HostService host(
        calls, clipboard,
        {.blanker = std::make_shared<velmor::platform::MemoryDisplayBlanker>(monitors)});
    host.engine.UseScreenSource(velmor::platform::CreateScreenSource);
    x.FillRoot(PixelRect::FromSize(kWidth, kHeight), 0x303030);

    velmor::test::RendezvousTestServer relay;
    const bool viaRelay = state.range(1) == 1;
    if (viaRelay && !relay.Start()) {
        state.SkipWithError("the relay did not start");
        return;
    }
    velmor::test::RecordingViewerObserver reports;
    auto windows = std::make_shared<velmor::prompts::ScriptedPromptWindows>();
    velmor::ViewerService viewer(reports, calls, clipboard,
                                 std::make_shared<velmor::prompts::LocalPrompts>(windows));
    for (auto _ : state) {
        ChangeClock changes;
        velmor::test::LoopbackRemoteSession remote(
            host, viewer, *windows, /*keepPictures=*/false,
            [&](const uint8_t* pixels, uint32_t width, uint32_t height) {
                if (width == kWidth && height == kHeight)
                    changes.Seen(pixels + (size_t{kProbeY} * width + kProbeX) * 4);
            },
            SessionSockets(viaRelay, relay));
        remote.Start(host.accessCode.Current());
        if (!remote.PumpUntil([&] { return remote.PresentCount() > 0; }, 20s)) {
            state.SkipWithError("the session did not show a picture");
            return;
        }
        // Let the first key frame and refine wave settle before measuring.
        remote.PumpUntil([] { return false; }, 2s);
        PaintChanges(x, Square(state.range(0)), changes, [&] {
            velmor::platform::PumpMainQueue();
            std::this_thread::sleep_for(1ms);
        });
        remote.PumpUntil([] { return false; }, 500ms);
        Report(state, changes.Latencies());
        remote.EndFromViewer();
        remote.WaitForBothEnds(10s);
    }
    host.engine.Shutdown();
}
BENCHMARK(BM_RemoteSessionLatency1080p30)
    ->ArgNames({"side", "relay"})
    ->Args({200, 0})
    ->Args({24, 0})
    ->Args({200, 1})
    ->Args({24, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The peer: the host's screen source alone, delivering the same changes.
void BM_ScreenSourceLatency1080p30(benchmark::State& state) {
    if (!Xvfb().Started()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    velmor::test::X11TestClient x;
    x.FillRoot(PixelRect::FromSize(kWidth, kHeight), 0x303030);
    velmor::test::RecordingViewerObserver reports;
    velmor::media::CallService calls;
    velmor::ClipboardSync clipboard;
    velmor::ViewerService viewer(reports, calls, clipboard);
    for (auto _ : state) {
        ChangeClock changes;
        auto source = velmor::platform::CreateScreenSource();
        velmor::platform::ScreenSourceCallbacks callbacks;
        callbacks.onFrame = [&](const velmor::platform::ScreenFrame& frame) {
            if (frame.width == kWidth && frame.height == kHeight)
                changes.Seen(frame.Row(kProbeY) + size_t{kProbeX} * 4);
        };
        if (!source->Start({}, callbacks)) {
            state.SkipWithError("the screen source did not start");
            return;
        }
        PaintChanges(x, Square(state.range(0)), changes, [] { std::this_thread::sleep_for(1ms); });
        source->Stop();
        Report(state, changes.Latencies());
    }
}
BENCHMARK(BM_ScreenSourceLatency1080p30)
    ->Arg(200)
    ->Arg(24)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
