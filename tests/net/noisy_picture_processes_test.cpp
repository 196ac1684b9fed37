#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_tree_path.h"
#include "tests/support/hang_limit.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Probe;

constexpr const char* kNoisyPicturePassword = "noisy-picture-test-password";
// Each of the two monitors, side by side on one X screen.
constexpr int kNoisyScreenWidth = 3840;
constexpr int kNoisyScreenHeight = 2160;
constexpr int kMonitors = 2;
// The host captures a screen this large scaled down to the capture's largest size.
constexpr int kNoisyCapturedWidth = 3072;
constexpr int kNoisyCapturedHeight = 1728;
#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_NOISY_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_NOISY_TEST_SANITIZED 1
#endif
#endif

// How often the picture and a swap to a second one are shown.
constexpr int kNoisyPictureRounds = 10;
// How often the viewer switches to the other monitor, on which a new picture follows.
constexpr int kMonitorSwitches = 4;
// Drawn in strips, as a picture viewer draws a large picture: the host captures the
// screen half drawn, and the tiles of the first strips, which wait for room in later
// frames, are still pictures. Each strip is 40 screen rows, one row of tiles of the
// captured picture, which Xlib puts in three requests: a capture may catch a row of tiles
// half drawn.
constexpr int kStrips = 54;

// A still, photo-like picture: broad colour bands with fine grain all over, as a camera's
// sensor gives it. Every tile codes to about 2 KB, a whole screen to 10 MB.
std::vector<uint32_t> NoisyPhoto(uint32_t seed) {
    std::vector<uint32_t> pixels(size_t(kNoisyScreenWidth) * kNoisyScreenHeight);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < kNoisyScreenHeight; ++y) {
        const int band = (y / 240 + int(seed)) % 6;
        for (int x = 0; x < kNoisyScreenWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const auto grain = [&](int shift) { return int((state >> shift) & 31) - 16; };
            const int shade = x * 160 / kNoisyScreenWidth + 40;
            const int r = std::clamp((band % 3 == 0 ? shade + 60 : shade) + grain(3), 0, 255);
            const int g = std::clamp((band % 3 == 1 ? shade + 60 : shade) + grain(11), 0, 255);
            const int b = std::clamp((band % 3 == 2 ? shade + 60 : shade) + grain(19), 0, 255);
            pixels[size_t(y) * kNoisyScreenWidth + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    }
    return pixels;
}

// Puts a picture over the whole of monitor `monitor` on the root window of $DISPLAY,
// strip by strip from the top.
bool ShowOnMonitor(const std::vector<uint32_t>& pixels, int monitor) {
    test::X11TestClient screen;
    if (!screen.Connected())
        return false;
    screen.PutOnRoot(pixels, kNoisyScreenWidth, kNoisyScreenHeight, monitor * kNoisyScreenWidth,
                     kNoisyScreenHeight / kStrips);
    return true;
}

// What the host's viewers must end on: the monitor as the X server holds it, scaled the
// way the host scales it.
std::vector<uint8_t> ScaledMonitor(int monitor) {
    std::vector<uint8_t> shown(size_t(kNoisyScreenWidth) * kNoisyScreenHeight * 4);
    if (Display* display = XOpenDisplay(nullptr)) {
        if (XImage* image =
                XGetImage(display, DefaultRootWindow(display), monitor * kNoisyScreenWidth, 0,
                          kNoisyScreenWidth, kNoisyScreenHeight, AllPlanes, ZPixmap)) {
            for (int y = 0; y < kNoisyScreenHeight && image->bits_per_pixel == 32; ++y) {
                std::memcpy(shown.data() + size_t(y) * kNoisyScreenWidth * 4,
                            image->data + size_t(y) * image->bytes_per_line,
                            size_t(kNoisyScreenWidth) * 4);
            }
            XDestroyImage(image);
        }
        XCloseDisplay(display);
    }
    std::vector<uint8_t> scaled(size_t(kNoisyCapturedWidth) * kNoisyCapturedHeight * 4);
    libyuv::ARGBScale(shown.data(), kNoisyScreenWidth * 4, kNoisyScreenWidth, kNoisyScreenHeight,
                      scaled.data(), kNoisyCapturedWidth * 4, kNoisyCapturedWidth,
                      kNoisyCapturedHeight, libyuv::kFilterBox);
    return scaled;
}

// The first two cores this process may run on (one when it has only one).
std::vector<int> TwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return cores;
    for (int core = 0; core < CPU_SETSIZE && cores.size() < 2; ++core) {
        if (CPU_ISSET(core, &allowed))
            cores.push_back(core);
    }
    return cores;
}

// One thread spinning on each core given, for as long as it lives.
class BusyLoops {
  public:
    explicit BusyLoops(const std::vector<int>& cores) {
        for (const int core : cores) {
            loops_.emplace_back([this, core] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(core, &one);
                sched_setaffinity(0, sizeof(one), &one);
                while (busy_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyLoops() {
        busy_ = false;
        for (auto& loop : loops_)
            loop.join();
    }

  private:
    std::atomic<bool> busy_{true};
    std::vector<std::thread> loops_;
};

// A real host (the host session service with its X capture, in a process of its own) on
// an X screen of two 3840 x 2160 monitors, kept to two cores that busy loops share with
// it, and a viewer (the viewer's whole session, in a process of its own). A noisy still
// picture and a swap to a second one are shown ten times on the first monitor; then the
// viewer switches monitors four times, a new picture coming up on the monitor it switched
// to a second after each switch. No message the host makes may end the session, every
// picture ends exact on the viewer, and no tile of a still picture goes to the video
// plane.
TEST(NoisyPictureProcessesTest, TheSessionStaysAndEveryPictureEndsExactWhileTheHostsCoresAreBusy) {
#if defined(VELMOR_NOISY_TEST_SANITIZED)
    GTEST_SKIP() << "sanitized, the viewer takes seconds over each 3072 x 1728 video picture "
                    "that drawing the photo starts, the host re-seeds it with key frames and the "
                    "link is never quiet enough for the exact refinement: run it from a Release "
                    "build";
#endif
    test::TempHome home;
    test::XvfbServer xvfb(kMonitors * kNoisyScreenWidth, kNoisyScreenHeight);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not start a 7680 x 2160 screen");
    test::X11TestClient monitors;
    ASSERT_TRUE(monitors.Connected());
    VELMOR_SKIP_UNLESS(monitors.SetMonitors({{0, 0, kNoisyScreenWidth, kNoisyScreenHeight},
                                             {kNoisyScreenWidth, 0, kMonitors * kNoisyScreenWidth,
                                              kNoisyScreenHeight}}),
                       "the X server refused two RandR monitors");
    // What the second monitor shows until the viewer switches to it.
    std::vector<uint32_t> secondMonitor = NoisyPhoto(1000);
    ASSERT_TRUE(ShowOnMonitor(secondMonitor, 1));
    const std::vector<int> cores = TwoCores();
    ASSERT_FALSE(cores.empty());
    std::string coreList;
    // Appended piece by piece: GCC 12 at -O2 takes `"," + std::to_string(core)` for an
    // overlapping copy (-Wrestrict).
    for (const int core : cores) {
        if (!coreList.empty())
            coreList += ',';
        coreList += std::to_string(core);
    }
    BusyLoops busy(cores);
    // The host's sound, a packet every 20 ms, is what arrives while a large picture is
    // being written.
    test::PulseAudioServer sound;
    VELMOR_SKIP_UNLESS(sound.Started(), "no private PulseAudio could start for the host's sound");

    Probe host;
    ASSERT_TRUE(host.Start(
        {test::InBuildTree(VELMOR_X_SCREEN_HOST_PROBE), kNoisyPicturePassword, coreList}));
    const auto listening = host.WaitForPrefix(0, "port ", test::kHangLimit);
    ASSERT_TRUE(listening) << "the host never listened";
    const std::string port = listening->substr(5, listening->find(" at=") - 5);
    Probe viewer;
    ASSERT_TRUE(viewer.Start(
        {test::InBuildTree(VELMOR_PICTURE_VIEWER_PROBE), port, kNoisyPicturePassword}));

    const std::string expectedPath = (home.Path() / "expected.bgra").string();
    int shown = 0;
    // A new picture on `monitor`, the one the viewer sees.
    const auto showAndJudge = [&](uint32_t seed, int monitor, const std::string& when) {
        std::vector<uint32_t> photo = NoisyPhoto(seed);
        ASSERT_TRUE(ShowOnMonitor(photo, monitor));
        const std::vector<uint8_t> expected = ScaledMonitor(monitor);
        std::ofstream(expectedPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(expected.data()),
                   static_cast<std::streamsize>(expected.size()));
        const size_t from = viewer.LineCount();
        const auto start = Clock::now();
        viewer.Say("expect " + std::to_string(kNoisyCapturedWidth) + " " +
                   std::to_string(kNoisyCapturedHeight) + " " + expectedPath);
        ++shown;
        const auto outcome = viewer.WaitForLine(
            from,
            [&](const std::string& line) {
                return line.starts_with("exact " + std::to_string(shown) + " ") ||
                       line.starts_with("ended ");
            },
            // Only a hang reaches this; how long each picture took is recorded below, and
            // the speed belongs to the benchmarks.
            test::kHangLimit);
        ASSERT_TRUE(outcome) << when << ": picture " << seed << " never became exact";
        ASSERT_FALSE(outcome->starts_with("ended ")) << when << ": " << *outcome;
        RecordProperty("picture_" + std::to_string(shown) + "_shown_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - start)
                                          .count()));
        const size_t asked = host.LineCount();
        host.Say("lent");
        const auto lent = host.WaitForPrefix(asked, "lent ", test::kHangLimit);
        ASSERT_TRUE(lent) << "the host never said what it lent the video plane";
        const size_t lentTiles = std::stoul(lent->substr(5));
        RecordProperty("picture_" + std::to_string(shown) + "_lent_tiles",
                       std::to_string(lentTiles));
        EXPECT_EQ(lentTiles, 0u) << when << ": a still picture went to the video plane";
    };
    for (int round = 1; round <= kNoisyPictureRounds; ++round) {
        for (const uint32_t seed : {2u * uint32_t(round), 2u * uint32_t(round) + 1}) {
            ASSERT_NO_FATAL_FAILURE(showAndJudge(seed, 0, "round " + std::to_string(round)));
        }
    }
    int monitor = 0;
    for (int change = 1; change <= kMonitorSwitches; ++change) {
        monitor = 1 - monitor;
        viewer.Say("screen " + std::to_string(monitor));
        // The user looks at the other monitor for a moment, while its whole picture is
        // still on its way, before a new picture comes up on it.
        std::this_thread::sleep_for(1s);
        ASSERT_NO_FATAL_FAILURE(
            showAndJudge(100 + uint32_t(change), monitor, "switch " + std::to_string(change)));
    }
    EXPECT_FALSE(host.WaitForPrefix(0, "closed", 0ms)) << "the host ended a session";
    viewer.Say("quit");
    EXPECT_TRUE(viewer.WaitForPrefix(0, "ended ", test::kHangLimit));
    host.Say("quit");
}

}  // namespace
}  // namespace velmor
