// How long the application takes from launch to "Dashboard up" in its log and to its
// window being mapped on the X server, and from a termination signal to its exit. Each
// run is a fresh user (home and runtime folder) on a private Xvfb, in a network
// namespace of its own.

#include <benchmark/benchmark.h>

#include <csignal>

#include "tests/app/running_app.h"
#include "tests/support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_LaunchAndQuit(benchmark::State& state) {
    velmor::test::XvfbServer xvfb;
    if (!xvfb.Started() || !velmor::test::RunningApp::NamespacesWork()) {
        state.SkipWithError("needs Xvfb and network namespaces");
        return;
    }
    double dashboardUp = 0;
    double windowMapped = 0;
    double quit = 0;
    for (auto _ : state) {
        velmor::test::RunningApp app;
        const auto launched = Clock::now();
        if (!app.Start()) {
            state.SkipWithError("could not start the application");
            return;
        }
        const std::string log = app.WaitForLog("[UI] Dashboard up", 60s);
        dashboardUp += MillisecondsSince(launched);
        const bool mapped = !velmor::test::RunningApp::WaitForWindow(60s).empty();
        windowMapped += MillisecondsSince(launched);
        if (log.find("[UI] Dashboard up") == std::string::npos || !mapped) {
            state.SkipWithError("the application did not come up");
            return;
        }
        const auto asked = Clock::now();
        kill(app.Process().Pid(), SIGTERM);
        if (!app.Process().WaitForExit(60s)) {
            state.SkipWithError("the application did not quit");
            return;
        }
        quit += MillisecondsSince(asked);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["dashboard_up_ms"] = dashboardUp / runs;
    state.counters["window_mapped_ms"] = windowMapped / runs;
    state.counters["quit_ms"] = quit / runs;
}
BENCHMARK(BM_LaunchAndQuit)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
