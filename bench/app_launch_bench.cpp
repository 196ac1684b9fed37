// How long the application takes from launch to "Dashboard up" in its log and to its
// window being mapped on the X server, and from a termination signal to its exit. Each
// run is a fresh user (home and runtime folder) on a private Xvfb, in a network
// namespace of its own. "Dashboard up" is timed by the line's own timestamp: the log
// reaches its file in batches, so the moment the line can be read says little.

#include <benchmark/benchmark.h>

#include <csignal>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>

#include "tests/app/running_app.h"
#include "tests/support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The local time stamped on the first log line holding `text`, as "[%Y-%m-%d %H:%M:%S.mmm]".
std::optional<std::chrono::system_clock::time_point> StampOf(const std::string& log,
                                                             const std::string& text) {
    const size_t found = log.find(text);
    if (found == std::string::npos)
        return std::nullopt;
    const size_t newline = log.rfind('\n', found);
    const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    std::istringstream line(log.substr(lineStart + 1, 23));
    std::tm fields{};
    int millis = 0;
    char dot = 0;
    line >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S") >> dot >> millis;
    if (line.fail() || dot != '.')
        return std::nullopt;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields)) +
           std::chrono::milliseconds(millis);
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
        const auto launchedWall = std::chrono::system_clock::now();
        if (!app.Start()) {
            state.SkipWithError("could not start the application");
            return;
        }
        const bool mapped = !velmor::test::RunningApp::WaitForWindow(60s).empty();
        windowMapped += MillisecondsSince(launched);
        const auto up = StampOf(app.WaitForLog("[UI] Dashboard up", 60s), "[UI] Dashboard up");
        if (!up || !mapped) {
            state.SkipWithError("the application did not come up");
            return;
        }
        dashboardUp += std::chrono::duration<double, std::milli>(*up - launchedWall).count();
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
