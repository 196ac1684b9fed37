// A viewer that was stopped catches up: a host whose screen changes wholly 30 times a
// second presents it to a guest (each the real service, in a process of its own, as in
// the catch-up process test); the guest is stopped (SIGSTOP) for 5 s while the screen
// keeps changing, then runs again. Per try: how long after it resumed it first showed
// the picture the host's screen showed at that moment, or a later one; counters give
// the median and slowest of the tries against the aim of 2 s.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/probe_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "catch-up-bench-password";
constexpr int kWidth = 384;
constexpr int kHeight = 216;

// The number in a "frame N at=" or "shown N at=" line.
uint32_t NumberIn(const std::string& line) {
    return static_cast<uint32_t>(std::stoul(line.substr(line.find(' ') + 1)));
}

// The frame the host's screen showed at `when`.
uint32_t HostFrameAt(velmor::test::Probe& host, Clock::time_point when) {
    uint32_t number = 0;
    for (const std::string& line : host.Lines()) {
        if (line.starts_with("frame ") && velmor::test::ReportedAt(line) <= when)
            number = NumberIn(line);
    }
    return number;
}

void BM_StoppedViewerShowsThePresentPicture(benchmark::State& state) {
    velmor::test::TempHome home;
    velmor::test::Probe host;
    velmor::test::Probe guest;
    if (!host.Start({VELMOR_BUSY_SCREEN_HOST_PROBE, kPassword, std::to_string(kWidth),
                     std::to_string(kHeight)})) {
        state.SkipWithError("the host did not start");
        return;
    }
    const auto listening = host.WaitForPrefix(0, "port ", 60s);
    if (!listening) {
        state.SkipWithError("the host never listened");
        return;
    }
    const std::string port = listening->substr(5, listening->find(" at=") - 5);
    const auto isShown = [](const std::string& line) { return line.starts_with("shown "); };
    if (!guest.Start({VELMOR_CATCH_UP_GUEST_PROBE, port, kPassword, std::to_string(kWidth),
                      std::to_string(kHeight)}) ||
        !guest.WaitForLine(0, isShown, 60s)) {
        state.SkipWithError("the guest never showed the screen");
        return;
    }
    std::vector<double> tookMs;
    for (auto _ : state) {
        kill(guest.Pid(), SIGSTOP);
        std::this_thread::sleep_for(5s);  // the stall itself
        const size_t from = guest.LineCount();
        const auto resumedAt = Clock::now();
        kill(guest.Pid(), SIGCONT);
        const uint32_t present = HostFrameAt(host, resumedAt);
        const auto caughtUp = guest.WaitForLine(
            from,
            [&](const std::string& line) { return isShown(line) && NumberIn(line) >= present; },
            120s);
        if (!caughtUp) {
            state.SkipWithError("the guest never showed the present picture");
            return;
        }
        tookMs.push_back(std::chrono::duration<double, std::milli>(
                             velmor::test::ReportedAt(*caughtUp) - resumedAt)
                             .count());
    }
    std::sort(tookMs.begin(), tookMs.end());
    state.counters["present_after_resume_median_ms"] = tookMs[tookMs.size() / 2];
    state.counters["present_after_resume_slowest_ms"] = tookMs.back();
    state.counters["aim_ms"] = 2000;
}

BENCHMARK(BM_StoppedViewerShowsThePresentPicture)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
