// Glass-to-glass latency through the interface: from a change on B's screen to A's
// screen showing it inside the session tab. Two machines of the two-machine scenario
// (each the real application on an Xvfb of its own, with its own home, in a network
// namespace behind a home router of its own) connect as a person connects them: B sets
// an unattended password in its Settings, A dials B's ID from its dashboard, answers
// with the password and views the tab at 1:1. Then a square on B's screen flips between
// two colours, one change at a time with a pause between, as a person's actions come
// (so whatever the pipeline takes to wake from idle counts), and A's screen is read at
// the square's middle inside the tab until it shows the new colour. Both X servers run
// on this machine, so one steady clock times both ends.
//
// The engine-only figure (host and viewer in one process, no interface, no network
// namespaces) is remote_session_latency_bench, which scripts/run-bench.sh runs right
// after this one.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/scenario/scenario_steps.h"

// Last: Xlib defines macros (None, Bool) that the test framework's headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmor::test::ScenarioMachine;
using velmor::test::ScreenPoint;
using velmor::test::ScreenRect;

constexpr const char* kUnattendedPassword = "amber-window-52";
constexpr int kChanges = 80;
// As large as the engine-only benchmark's large square, and away from the middle of B's
// screen, where B's pointer starts.
constexpr ScreenRect kSquare{900, 460, 200, 200};
constexpr std::array<unsigned long, 2> kColours = {0xE02020, 0x2020E0};
// The video plane is lossy: a colour counts as shown within this distance.
constexpr int kTolerance = 24;
constexpr auto kLongestWait = 10s;

// A connection to the X server of a display (":N"), closed with the object; null when
// it could not be opened.
using XConnection = std::unique_ptr<Display, int (*)(Display*)>;

XConnection Connect(const std::string& display) {
    return {XOpenDisplay(display.c_str()), XCloseDisplay};
}

// A window of the benchmark's own above everything on a screen, filled with one colour
// at a time.
class SquareOnScreen {
  public:
    SquareOnScreen(const std::string& display, const ScreenRect& area) : x_(Connect(display)) {
        if (x_ == nullptr) {
            return;
        }
        const Window root = DefaultRootWindow(x_.get());
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(x_.get(), root, area.x, area.y, area.width, area.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                &attributes);
        XMapRaised(x_.get(), window_);
        // The pointer, whose picture the viewer draws over the screen, out of the way.
        XWarpPointer(x_.get(), None, root, 0, 0, 0, 0, 1, 1);
        XSync(x_.get(), False);
    }

    bool Shown() const { return x_ != nullptr; }
    // Returns once the X server has painted `rgb` (0xRRGGBB).
    void Fill(unsigned long rgb) {
        XSetWindowBackground(x_.get(), window_, rgb);
        XClearWindow(x_.get(), window_);
        XSync(x_.get(), False);
    }

  private:
    XConnection x_;
    Window window_ = 0;
};

// One pixel of a screen, read from its X server as often as asked.
class ScreenProbe {
  public:
    ScreenProbe(const std::string& display, ScreenPoint at) : x_(Connect(display)), at_(at) {}

    bool Connected() const { return x_ != nullptr; }
    // The pixel as 0xRRGGBB, or nothing when it cannot be read.
    std::optional<unsigned long> Read() {
        XImage* image = XGetImage(x_.get(), DefaultRootWindow(x_.get()), at_.x, at_.y, 1, 1,
                                  AllPlanes, ZPixmap);
        if (image == nullptr) {
            return std::nullopt;
        }
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

  private:
    XConnection x_;
    ScreenPoint at_;
};

bool Near(unsigned long pixel, unsigned long rgb) {
    for (const int shift : {0, 8, 16}) {
        const int difference =
            static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF);
        if (std::abs(difference) > kTolerance) {
            return false;
        }
    }
    return true;
}

// Reads the probe until it shows `rgb`: when it first did, or nothing after kLongestWait.
std::optional<Clock::time_point> WaitUntilShown(ScreenProbe& probe, unsigned long rgb) {
    const auto deadline = Clock::now() + kLongestWait;
    while (Clock::now() < deadline) {
        const std::optional<unsigned long> pixel = probe.Read();
        const auto now = Clock::now();
        if (pixel && Near(*pixel, rgb)) {
            return now;
        }
        std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
}

// Both machines come up and A connects to B as a person does; `bOnA` is where B's whole
// screen then sits on A's. A step that fails records a fatal failure and prints it.
void ConnectAToB(velmor::test::TwoMachineScenario& scenario, std::optional<ScreenPoint>& bOnA) {
    using namespace velmor::test;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kUnattendedPassword));
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(scenario.a, a));
    bOnA = WaitForScreenOn(scenario.a, scenario.b, 60s);
    ASSERT_TRUE(bOnA.has_value()) << "A's tab never held B's screen at 1:1";
}

void Report(benchmark::State& state, std::vector<double> latenciesMs) {
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto at = [&](double share) {
        const auto last = static_cast<double>(latenciesMs.size() - 1);
        return latenciesMs[static_cast<size_t>(share * last + 0.5)];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = latenciesMs.back();
    state.counters["changes"] = static_cast<double>(latenciesMs.size());
}

void BM_GlassToGlassThroughTheInterface(benchmark::State& state) {
    if (!velmor::test::NatNetwork::Possible()) {
        state.SkipWithError("needs root, iproute2 and nftables");
        return;
    }
    velmor::test::TwoMachineScenario scenario(velmor::test::kScenarioNetwork,
                                              VELMOR_GLASS_LATENCY_OUTPUT);
    if (const std::string missing = scenario.NotStarted(); !missing.empty()) {
        state.SkipWithError(("did not start: " + missing).c_str());
        return;
    }
    std::optional<ScreenPoint> bOnA;
    ConnectAToB(scenario, bOnA);
    if (testing::Test::HasFatalFailure()) {
        state.SkipWithError("A did not connect to B (the failed step is printed above)");
        return;
    }

    SquareOnScreen square(scenario.b.Display(), kSquare);
    ScreenProbe probe(scenario.a.Display(), {bOnA->x + kSquare.x + kSquare.width / 2,
                                             bOnA->y + kSquare.y + kSquare.height / 2});
    if (!square.Shown() || !probe.Connected()) {
        state.SkipWithError("could not open B's or A's X display");
        return;
    }
    // The square's first appearance, and the refinement of the picture after it, are
    // not timed.
    square.Fill(kColours[0]);
    if (!WaitUntilShown(probe, kColours[0])) {
        state.SkipWithError("the square on B never showed in A's tab");
        return;
    }
    std::this_thread::sleep_for(2s);
    scenario.a.SaveScreenshot("square-shown");

    // Pauses of varying length, so changes do not keep step with the capture's cadence.
    std::mt19937 random(36);
    std::uniform_int_distribution<int> pauseMs(150, 350);
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        for (int change = 1; change <= kChanges; ++change) {
            const unsigned long colour = kColours[change % kColours.size()];
            const auto changed = Clock::now();
            square.Fill(colour);
            const std::optional<Clock::time_point> seen = WaitUntilShown(probe, colour);
            if (!seen) {
                state.SkipWithError("a change on B never showed in A's tab");
                return;
            }
            latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(*seen - changed).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        }
    }
    Report(state, std::move(latenciesMs));
}
BENCHMARK(BM_GlassToGlassThroughTheInterface)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
