// A host presents a full-size screen that changes wholly 30 times a second, with its
// sound, in a meeting of 1 and 8 guests; one guest is held to a tenth of one core (its
// cgroup's cpu.max, tests/net/cpu_quota.h). Each
// guest is the application itself (tests/app's meeting guest probe: its controller and
// window, in a process and a home of its own, on an X server of its own), so what is
// measured is what a person sees: every 100 ms the bench reads each guest's window back
// from its X server, where the canvas shows the host's picture, and reads the frame
// number that each of a grid of regions of it shows (tests/net/counter_picture.h). Over
// 30 s it measures how far behind the host's screen each window is (how long ago the
// host replaced what its oldest region shows, and its newest; and, as a bound below that,
// how long ago the host stopped showing what each block of the oldest region shows), how
// long a chat line the host sends every 2 s takes to reach each guest, how many of the
// bursts of tone the host's sound plays (one every 2 s, each of a tone of its own) each
// guest plays on its own sound server, and how soon the host's sound plays again after
// the held guest caught up (the catch-ups read from its log). The aims: a window at most
// 1 s behind at the median and 2 s at the 95th percentile, no region of it older than
// 2 s, chat within 1 s, every burst played by every guest, sound back at "now" within
// about 150 ms.
//
// Each process is pinned: the bench and the host's sound server to the first of the cores
// it may use, the host to the second and each guest with its X and sound servers to one of
// the rest. Given four cores or more the held guest keeps one to itself and the others take
// turns on the rest; given three every guest shares the third, and given two the guests
// take turns on both, beside the bench and the host (tests/net/meeting_cores.h). The bench
// prints the layout it made, core by core.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio_streams.h"
#include "tests/net/burst_tally.h"
#include "tests/net/counter_picture.h"
#include "tests/net/cpu_quota.h"
#include "tests/net/meeting_cores.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib defines names (None, Bool, Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Probe;
using test::ReportedAt;

constexpr const char* kBenchPassword = "meeting-catch-up-bench";
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr auto kMeasureFor = 30s;
constexpr auto kChatEvery = 2s;
constexpr auto kSampleEvery = 100ms;
constexpr auto kHangLimit = 300s;
// The host's sound: a burst of tone, then silence, each burst a tone of its own.
constexpr auto kBurst = 1s;
constexpr auto kBurstGap = 1s;
constexpr double kFirstTone = 400;
constexpr double kToneStep = 100;

uint32_t NumberOf(const std::string& line) {
    return static_cast<uint32_t>(std::stoul(line.substr(line.find(' ') + 1)));
}

double Ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

// The cores this process may use, in order.
std::vector<int> OwnCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &set))
                cores.push_back(core);
        }
    }
    return cores;
}

bool PinSelf(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// `argv` run on `core` alone.
std::vector<std::string> OnCore(int core, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"taskset", "-c", std::to_string(core)});
    return argv;
}

// A guest's machine: its home, its X server and the application on it.
struct GuestMachine {
    test::TempDir home;
    std::unique_ptr<test::PulseAudioServer> audio;
    std::unique_ptr<test::XvfbServer> screen;
    Probe app;
    Display* x = nullptr;
    // Where its window shows the host's picture, as the application said last.
    int left = 0, top = 0, width = 0, height = 0;
    // The last reading of that picture, its counters' bands alone.
    std::vector<uint8_t> picture;

    ~GuestMachine() {
        if (x != nullptr)
            XCloseDisplay(x);
    }
    // The sound and X servers it starts keep the core the bench is on then.
    bool Start(int core, const std::string& port) {
        audio = std::make_unique<test::PulseAudioServer>(/*exportServer=*/false);
        screen = std::make_unique<test::XvfbServer>(1280, 800);
        if (!audio->Started() || !screen->Started())
            return false;
        const test::ScopedEnv xcb("QT_QPA_PLATFORM", "xcb");
        const test::ScopedEnv plays("PULSE_SERVER", audio->Server().c_str());
        x = XOpenDisplay(screen->Display().c_str());
        return x != nullptr && app.Start(OnCore(core, {VELMOR_APP_MEETING_GUEST_PROBE, port,
                                                       kBenchPassword, home.Path().string()}));
    }
    void FollowPicturePlace() {
        const auto lines = app.Lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->starts_with("picture ")) {
                std::sscanf(line->c_str(), "picture %d %d %d %d", &left, &top, &width, &height);
                return;
            }
        }
    }
    // The numbers each region of the picture in its window shows now. Only the bands of
    // the window that hold the counters are read: a whole window from each of eight X
    // servers ten times a second is more than a loaded machine serves in time.
    std::vector<std::optional<uint32_t>> ReadRegions() {
        FollowPicturePlace();
        if (width <= 0 || height <= 0)
            return std::vector<std::optional<uint32_t>>(test::kRegionCount);
        const size_t rowBytes = size_t(width) * 4;
        picture.assign(rowBytes * size_t(height), 0);
        for (int regionRow = 0; regionRow < test::kRegionRows; ++regionRow) {
            const int counterTop = test::counter_detail::RegionCounterTop(regionRow, kScreenHeight);
            const int from = counterTop * height / kScreenHeight;
            const int to = std::min(
                height, ((counterTop + 2 * test::kRegionBlock) * height + kScreenHeight - 1) /
                            kScreenHeight);
            XImage* band = XGetImage(x, DefaultRootWindow(x), left, top + from, unsigned(width),
                                     unsigned(to - from), AllPlanes, ZPixmap);
            if (band == nullptr)
                return std::vector<std::optional<uint32_t>>(test::kRegionCount);
            for (int y = from; y < to; ++y) {
                std::memcpy(picture.data() + size_t(y) * rowBytes,
                            band->data + size_t(y - from) * size_t(band->bytes_per_line), rowBytes);
            }
            XDestroyImage(band);
        }
        return test::ReadRegionCounters(picture.data(), uint32_t(width), uint32_t(height), rowBytes,
                                        kScreenWidth, kScreenHeight);
    }
    // Steady-clock times of the log lines of the application that contain `text`.
    std::vector<Clock::time_point> LoggedAt(const std::string& text) const;
};

// The steady clock's reading at the moment the wall clock read `wall`.
Clock::time_point SteadyAt(std::chrono::system_clock::time_point wall) {
    return Clock::now() -
           std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now() - wall);
}

// Log lines start "[2026-12-15 21:04:05.120 +01:00]".
std::optional<std::chrono::system_clock::time_point> LineTime(const std::string& line) {
    std::tm local{};
    int ms = 0, hours = 0, minutes = 0;
    char sign = '+';
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d %c%d:%d]", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &ms, &sign,
                    &hours, &minutes) != 10)
        return std::nullopt;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    const int offset = (hours * 60 + minutes) * 60 * (sign == '-' ? -1 : 1);
    return std::chrono::system_clock::from_time_t(timegm(&local) - offset) +
           std::chrono::milliseconds(ms);
}

std::vector<Clock::time_point> GuestMachine::LoggedAt(const std::string& text) const {
    std::vector<Clock::time_point> times;
    std::ifstream log(home.Path() / ".local/state/Velmor/logs/velmor.log");
    for (std::string line; std::getline(log, line);) {
        if (line.find(text) == std::string::npos)
            continue;
        if (const auto wall = LineTime(line))
            times.push_back(SteadyAt(*wall));
    }
    return times;
}

// One reading of a window: when, and the frame number each region showed.
struct WindowSample {
    Clock::time_point at;
    std::vector<std::optional<uint32_t>> regions;
};

// How far behind the host a guest's window was at each reading: how long ago the host
// had replaced the picture its oldest region showed, and its newest; and the oldest
// region's age counted by its blocks. A view shows tiles that came by the video plane
// beside exact ones a fraction of a second apart, and a region that shows the high bits
// of its number from before a carry and the low ones from after reads as a number 128,
// 256 or 512 frames old. Each block's age is how long ago the host last showed the value
// the block shows: never more than the age of the frame it came from, so the oldest
// block's age is a bound below the region's, and a region whose blocks all show one old
// frame counts younger than that frame by up to the time its next-changing block took
// to change.
struct WindowLag {
    std::vector<double> oldest;
    std::vector<double> newest;
    std::vector<double> oldestByBlocks;
    // Readings in which no region could be read are in none of the figures above: after
    // a key picture the window may show a blur of it for seconds. Those before the first
    // readable one are apart: the window had not shown the host's picture yet (a guest held
    // to a tenth of a core paints its first for a second or two after it has it).
    size_t unreadable = 0;
    size_t mostUnreadableOnEnd = 0;
    size_t unreadableFirst = 0;
};

// When the host replaced each frame it showed, by frame number.
using Replacements = std::map<uint32_t, Clock::time_point>;

// How long before `at` the host replaced frame `number`; 0 while it still showed it.
double AgeOfFrame(const Replacements& replaced, uint32_t number, Clock::time_point at) {
    const auto gone = replaced.find(number);
    return gone == replaced.end() || gone->second >= at ? 0.0 : Ms(at - gone->second);
}

// How long before `at` the host last showed what the blocks of a region reading `shown`
// each show, the oldest of them; a value the host never gave a block since its first
// frame dates the region as read.
double AgeByBlocks(const Replacements& replaced, uint32_t shown, Clock::time_point at) {
    const auto current = std::find_if(replaced.begin(), replaced.end(),
                                      [&](const auto& frame) { return frame.second >= at; });
    const uint32_t now = current != replaced.end() ? current->first
                         : replaced.empty()        ? 0
                                                   : replaced.rbegin()->first + 1;
    return AgeOfFrame(replaced, test::OldestFrameOfBlocks(shown, now).value_or(shown), at);
}

WindowLag LagOf(const Replacements& replaced, const std::vector<WindowSample>& samples) {
    WindowLag lag;
    size_t unreadableOnEnd = 0;
    for (const WindowSample& sample : samples) {
        std::optional<double> oldest, newest, oldestByBlocks;
        for (const auto& number : sample.regions) {
            if (!number)
                continue;
            const double age = AgeOfFrame(replaced, *number, sample.at);
            const double byBlocks = AgeByBlocks(replaced, *number, sample.at);
            oldest = std::max(oldest.value_or(age), age);
            newest = std::min(newest.value_or(age), age);
            oldestByBlocks = std::max(oldestByBlocks.value_or(byBlocks), byBlocks);
        }
        if (!oldest && lag.oldest.empty()) {
            ++lag.unreadableFirst;
            continue;
        }
        if (!oldest) {
            ++lag.unreadable;
            lag.mostUnreadableOnEnd = std::max(lag.mostUnreadableOnEnd, ++unreadableOnEnd);
            continue;
        }
        unreadableOnEnd = 0;
        lag.oldest.push_back(*oldest);
        lag.newest.push_back(*newest);
        lag.oldestByBlocks.push_back(*oldestByBlocks);
    }
    return lag;
}

// How many of the bursts at `tones` were played in `recording`.
size_t BurstsHeard(const std::vector<int16_t>& recording, const std::vector<double>& tones) {
    return size_t(std::count_if(tones.begin(), tones.end(), [&](double tone) {
        return test::SecondsOfToneAt(recording, tone) > 0;
    }));
}

// From each catch-up within [from, to] to the first sound the guest played after it.
std::vector<double> SoundAfterCatchUps(Probe& guest, const std::vector<Clock::time_point>& caughtUp,
                                       Clock::time_point from, Clock::time_point to) {
    std::vector<Clock::time_point> sounds;
    for (const std::string& line : guest.Lines()) {
        if (line.starts_with("sound "))
            sounds.push_back(ReportedAt(line));
    }
    std::vector<double> delays;
    for (const auto at : caughtUp) {
        if (at < from || at >= to)
            continue;
        const auto next = std::lower_bound(sounds.begin(), sounds.end(), at);
        if (next != sounds.end())
            delays.push_back(Ms(*next - at));
    }
    return delays;
}

struct ChatArrivals {
    std::vector<double> delays;
    size_t missing = 0;
};

// How long after the host sent each line of `sent` the guest reported it.
ChatArrivals ChatDelays(Probe& guest,
                        const std::vector<std::pair<std::string, Clock::time_point>>& sent) {
    std::map<std::string, Clock::time_point> got;
    for (const std::string& line : guest.Lines()) {
        if (line.starts_with("chat "))
            got.emplace(line.substr(5, line.find(" at=") - 5), ReportedAt(line));
    }
    ChatArrivals arrivals;
    for (const auto& [text, at] : sent) {
        const auto found = got.find(text);
        if (found == got.end())
            ++arrivals.missing;
        else
            arrivals.delays.push_back(Ms(found->second - at));
    }
    return arrivals;
}

void Print(const char* what, const std::vector<double>& values, double aimMs) {
    std::printf("  %-44s median %8.0f ms  p95 %8.0f ms  max %8.0f ms  (n=%zu, aim %.0f ms)\n", what,
                Percentile(values, 0.5), Percentile(values, 0.95), Percentile(values, 1.0),
                values.size(), aimMs);
}

void BM_MeetingCatchUp(benchmark::State& state) {
    const auto guestCount = static_cast<size_t>(state.range(0));
    const std::vector<int> cores = OwnCores();
    if (cores.size() < 2) {
        state.SkipWithError("needs two cores: the bench and the host");
        return;
    }
    const test::MeetingCores layout = test::PlanMeetingCores(cores, guestCount);
    PinSelf(layout.bench);
    // Each guest's window is read on a thread of its own.
    XInitThreads();
    test::TempHome home;
    test::PulseAudioServer audio;
    if (!audio.Started()) {
        state.SkipWithError("no PulseAudio daemon could start here");
        return;
    }
    for (auto _ : state) {
        Probe host;
        if (!host.Start(OnCore(layout.host,
                               {VELMOR_BUSY_SCREEN_HOST_PROBE, kBenchPassword,
                                std::to_string(kScreenWidth), std::to_string(kScreenHeight)}))) {
            state.SkipWithError("the host did not start");
            return;
        }
        const auto listening = host.WaitForPrefix(0, "port ", kHangLimit);
        if (!listening) {
            state.SkipWithError("the host never listened");
            return;
        }
        const std::string port = listening->substr(5, listening->find(" at=") - 5);
        std::vector<std::unique_ptr<GuestMachine>> guests;
        for (size_t i = 0; i < guestCount; ++i) {
            auto& guest = guests.emplace_back(std::make_unique<GuestMachine>());
            PinSelf(layout.guests[i]);
            const bool started = guest->Start(layout.guests[i], port);
            PinSelf(layout.bench);
            if (!started || !guest->app.WaitForPrefix(0, "picture ", kHangLimit)) {
                state.SkipWithError("a guest's window never showed the host's picture");
                return;
            }
        }
        GuestMachine& held = *guests.front();
        test::CpuQuota quota(held.app.Pid(), 10'000);
        if (!quota.Held()) {
            state.SkipWithError("no cpu cgroup could hold the guest (needs root)");
            return;
        }
        // Each burst is known by its tone: a guest played it when its sound server did.
        std::vector<double> tones;
        for (auto at = 0s; at < kMeasureFor; at += kBurst + kBurstGap)
            tones.push_back(kFirstTone + kToneStep * double(tones.size()));
        // Opened here one after another: opening names a guest's sound server in the
        // environment of the whole bench for a moment, and recorders that opened at once
        // each took whichever server was named last, and the host's bursts played there.
        std::vector<std::unique_ptr<platform::AudioInput>> recordings;
        for (const auto& guest : guests)
            recordings.push_back(test::OpenRecording("vsink.monitor", 2, guest->audio->Server()));
        std::vector<std::vector<int16_t>> heard(guestCount);
        std::vector<std::thread> recorders;
        for (size_t i = 0; i < guestCount; ++i) {
            if (!recordings[i])
                continue;
            recorders.emplace_back([&, i] {
                heard[i] = test::RecordFrom(*recordings[i], 2, int(Ms(kMeasureFor + kBurst)));
            });
        }
        test::ToneBursts bursts("vsink", 2, tones, kBurst, kBurstGap);
        const auto from = Clock::now();
        std::vector<std::vector<WindowSample>> samples(guestCount);
        std::atomic<bool> measuring{true};
        // A reader for each guest, so that a slow X server delays no other guest's readings.
        std::vector<std::thread> readers;
        for (size_t i = 0; i < guestCount; ++i) {
            readers.emplace_back([&, i] {
                for (auto next = Clock::now(); measuring.load(); next += kSampleEvery) {
                    samples[i].push_back({Clock::now(), guests[i]->ReadRegions()});
                    std::this_thread::sleep_until(next + kSampleEvery);  // the readings' pace
                }
            });
        }
        // Each line's text and when the host sent it; how late each guest got it is read
        // from its report once it has quit, so a guest that never gets one holds nothing up.
        std::vector<std::pair<std::string, Clock::time_point>> chatSent;
        for (int line = 1; Clock::now() < from + kMeasureFor; ++line) {
            const std::string text = "line-" + std::to_string(line);
            const size_t sentFrom = host.LineCount();
            const auto next = Clock::now() + kChatEvery;
            host.Say("chat " + text);
            if (const auto sent = host.WaitForPrefix(sentFrom, "chat " + text + " ", kHangLimit))
                chatSent.emplace_back(text, ReportedAt(*sent));
            std::this_thread::sleep_until(next);  // the chat's own pace, not a wait
        }
        const auto to = Clock::now();
        measuring = false;
        for (auto& reader : readers)
            reader.join();
        for (auto& recorder : recorders)
            recorder.join();
        quota.Lift();
        // Its log is whole once it has quit.
        for (auto& guest : guests)
            guest->app.Say("quit");
        for (auto& guest : guests)
            guest->app.WaitForEnd(kHangLimit);

        std::vector<std::vector<double>> chat(guestCount);
        size_t chatMissing = 0;
        for (size_t i = 0; i < guestCount; ++i) {
            const auto got = ChatDelays(guests[i]->app, chatSent);
            chat[i] = got.delays;
            chatMissing += got.missing;
        }
        Replacements replaced;
        for (const std::string& line : host.Lines()) {
            if (line.starts_with("frame "))
                replaced.emplace(NumberOf(line) - 1, ReportedAt(line));
        }
        WindowLag othersLag;
        std::vector<double> othersChat;
        for (size_t i = 1; i < guestCount; ++i) {
            const WindowLag lag = LagOf(replaced, samples[i]);
            othersLag.oldest.insert(othersLag.oldest.end(), lag.oldest.begin(), lag.oldest.end());
            othersLag.newest.insert(othersLag.newest.end(), lag.newest.begin(), lag.newest.end());
            othersLag.unreadable += lag.unreadable;
            othersChat.insert(othersChat.end(), chat[i].begin(), chat[i].end());
        }
        const WindowLag heldLag = LagOf(replaced, samples.front());
        const auto caughtUp = held.LoggedAt("[CLIENT] Caught up with the host");
        const auto catchUps = std::count_if(caughtUp.begin(), caughtUp.end(),
                                            [&](auto at) { return at >= from && at < to; });
        const auto sound = SoundAfterCatchUps(held.app, caughtUp, from, to);
        std::printf(
            "%zu guest(s), guest 1 held to a tenth of a core, %d s; %s\n", guestCount,
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count()),
            test::DescribeMeetingCores(layout).c_str());
        if (!test::HeldGuestAlone(layout))
            std::printf(
                "  the held guest shares its core: it keeps one to itself given four "
                "cores or more\n");
        Print("held guest's window behind (oldest region)", heldLag.oldest, 1000);
        Print("held guest's window behind (newest region)", heldLag.newest, 1000);
        Print("held guest's oldest region by its blocks", heldLag.oldestByBlocks, 1000);
        std::printf("  %-44s %zu of %zu readings, at most %zu on end\n",
                    "held guest's window unreadable", heldLag.unreadable, samples.front().size(),
                    heldLag.mostUnreadableOnEnd);
        std::printf("  %-44s %zu\n", "held guest's readings before its first readable",
                    heldLag.unreadableFirst);
        std::printf("  %-44s %td\n", "held guest's catch-ups", catchUps);
        Print("held guest's chat delay", chat.front(), 1000);
        std::printf("  %-44s %zu of %zu\n", "chat lines that never reached a guest", chatMissing,
                    chatSent.size() * guestCount);
        Print("held guest's sound after a catch-up", sound, 150);
        test::BurstTally tally{{}, tones.size()};
        for (size_t i = 0; i < guestCount; ++i) {
            tally.played.push_back(recordings[i] ? std::optional(BurstsHeard(heard[i], tones))
                                                 : std::nullopt);
        }
        std::printf("  %-44s %s\n", "held guest's bursts of sound played", tally.Of(0).c_str());
        if (guestCount > 1) {
            Print("other windows behind (oldest region)", othersLag.oldest, 1000);
            Print("other guests' chat delay", othersChat, 1000);
            std::printf("  %-44s %s\n", "other guests' bursts of sound played",
                        tally.Others().c_str());
            std::printf("  %-44s %s\n", "bursts each guest played, guest 1 first",
                        tally.Each().c_str());
        }
        // A guest not recorded has no count: its absence shows, not as none played.
        if (tally.played.front())
            state.counters["held_bursts_played"] = double(*tally.played.front());
        if (const auto fewest = tally.Fewest())
            state.counters["fewest_bursts_played"] = double(*fewest);
        state.counters["held_lag_p50_ms"] = Percentile(heldLag.oldest, 0.5);
        state.counters["held_lag_p95_ms"] = Percentile(heldLag.oldest, 0.95);
        state.counters["held_oldest_region_max_ms"] = Percentile(heldLag.oldest, 1.0);
        state.counters["held_chat_p95_ms"] = Percentile(chat.front(), 0.95);
        state.counters["held_sound_after_catch_up_p50_ms"] = Percentile(sound, 0.5);
        state.counters["others_lag_p95_ms"] = Percentile(othersLag.oldest, 0.95);
        state.counters["others_chat_p95_ms"] = Percentile(othersChat, 0.95);
    }
}

BENCHMARK(BM_MeetingCatchUp)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmor
