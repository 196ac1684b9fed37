// A host presents a full-size screen that changes wholly 30 times a second, with its
// sound, in a meeting of 1, 4 and 8 guests (each the viewer's whole session in a process
// of its own, tests/net's probes); one guest is held to a tenth of one core. Over 30 s
// it measures how far behind the host's screen the starved guest's picture and the
// others' are (sampled every 100 ms), how long a chat line the host sends every 2 s
// takes to reach each guest, and how soon the host's sound plays again after the starved
// guest caught up. The aims: behind at most 2 s (median and p95), chat within 1 s, sound
// back at "now" at once (within about 150 ms of arriving).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/cpu_quota.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"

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
constexpr auto kHangLimit = 120s;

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

// How long the picture each guest showed every kSampleEvery within [from, to] had been
// gone from the host's screen.
std::vector<double> LagSamples(Probe& host, Probe& guest, Clock::time_point from,
                               Clock::time_point to) {
    std::map<uint32_t, Clock::time_point> replaced;
    for (const std::string& line : host.Lines()) {
        if (line.starts_with("frame "))
            replaced.emplace(NumberOf(line) - 1, ReportedAt(line));
    }
    std::vector<std::pair<Clock::time_point, uint32_t>> shown;
    for (const std::string& line : guest.Lines()) {
        if (line.starts_with("shown "))
            shown.emplace_back(ReportedAt(line), NumberOf(line));
    }
    std::vector<double> samples;
    size_t next = 0;
    std::optional<uint32_t> showing;
    for (auto at = from; at < to; at += kSampleEvery) {
        for (; next < shown.size() && shown[next].first <= at; ++next)
            showing = shown[next].second;
        if (!showing)
            continue;
        const auto gone = replaced.find(*showing);
        samples.push_back(gone == replaced.end() || gone->second >= at ? 0.0
                                                                       : Ms(at - gone->second));
    }
    return samples;
}

// From each of the guest's catch-ups within [from, to] to the first sound it played after.
std::vector<double> SoundAfterCatchUps(Probe& guest, Clock::time_point from, Clock::time_point to) {
    std::vector<double> delays;
    Clock::time_point caughtUpAt{};
    bool awaitingSound = false;
    for (const std::string& line : guest.Lines()) {
        const auto at = ReportedAt(line);
        if (line.starts_with("caught-up ") && at >= from && at < to) {
            caughtUpAt = at;
            awaitingSound = true;
        }
        if (line.starts_with("sound ") && awaitingSound) {
            delays.push_back(Ms(at - caughtUpAt));
            awaitingSound = false;
        }
    }
    return delays;
}

void Print(const char* what, const std::vector<double>& values, double aimMs) {
    std::printf("  %-40s median %8.0f ms  p95 %8.0f ms  (n=%zu, aim %.0f ms)\n", what,
                Percentile(values, 0.5), Percentile(values, 0.95), values.size(), aimMs);
}

void BM_MeetingCatchUp(benchmark::State& state) {
    const auto guestCount = static_cast<size_t>(state.range(0));
    test::TempHome home;
    test::PulseAudioServer audio;
    if (!audio.Started()) {
        state.SkipWithError("no PulseAudio daemon could start here");
        return;
    }
    test::TonePlayer tone("vsink", 2, 1000);
    for (auto _ : state) {
        Probe host;
        if (!host.Start({VELMOR_BUSY_SCREEN_HOST_PROBE, kBenchPassword,
                         std::to_string(kScreenWidth), std::to_string(kScreenHeight)})) {
            state.SkipWithError("the host did not start");
            return;
        }
        const auto listening = host.WaitForPrefix(0, "port ", kHangLimit);
        if (!listening) {
            state.SkipWithError("the host never listened");
            return;
        }
        const std::string port = listening->substr(5, listening->find(" at=") - 5);
        std::vector<std::unique_ptr<Probe>> guests;
        for (size_t i = 0; i < guestCount; ++i) {
            auto& guest = guests.emplace_back(std::make_unique<Probe>());
            if (!guest->Start({VELMOR_CATCH_UP_GUEST_PROBE, port, kBenchPassword,
                               std::to_string(kScreenWidth), std::to_string(kScreenHeight)}) ||
                !guest->WaitForPrefix(0, "shown ", kHangLimit)) {
                state.SkipWithError("a guest never showed the screen");
                return;
            }
        }
        Probe& starved = *guests.front();
        test::CpuQuota quota(starved.Pid(), 10'000);
        if (!quota.Held()) {
            state.SkipWithError("no cpu cgroup could hold the guest (needs root)");
            return;
        }
        const auto from = Clock::now();
        std::vector<std::vector<double>> chat(guestCount);
        for (int line = 1; Clock::now() < from + kMeasureFor; ++line) {
            const std::string text = "line-" + std::to_string(line);
            const size_t sentFrom = host.LineCount();
            host.Say("chat " + text);
            const auto sent = host.WaitForPrefix(sentFrom, "chat " + text + " ", kHangLimit);
            const auto next = Clock::now() + kChatEvery;
            for (size_t i = 0; sent && i < guestCount; ++i) {
                const auto got = guests[i]->WaitForPrefix(0, "chat " + text + " ", kHangLimit);
                if (got)
                    chat[i].push_back(Ms(ReportedAt(*got) - ReportedAt(*sent)));
            }
            std::this_thread::sleep_until(next);  // the chat's own pace, not a wait
        }
        const auto to = Clock::now();
        std::vector<double> othersLag;
        std::vector<double> othersChat;
        for (size_t i = 1; i < guestCount; ++i) {
            const auto lag = LagSamples(host, *guests[i], from, to);
            othersLag.insert(othersLag.end(), lag.begin(), lag.end());
            othersChat.insert(othersChat.end(), chat[i].begin(), chat[i].end());
        }
        const auto starvedLag = LagSamples(host, starved, from, to);
        const auto sound = SoundAfterCatchUps(starved, from, to);
        std::printf(
            "%zu guest(s), guest 1 held to a tenth of a core, %d s:\n", guestCount,
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count()));
        Print("starved guest behind the host", starvedLag, 2000);
        Print("starved guest's chat delay", chat.front(), 1000);
        Print("starved guest's sound after a catch-up", sound, 150);
        if (guestCount > 1) {
            Print("other guests behind the host", othersLag, 2000);
            Print("other guests' chat delay", othersChat, 1000);
        }
        state.counters["starved_lag_p50_ms"] = Percentile(starvedLag, 0.5);
        state.counters["starved_lag_p95_ms"] = Percentile(starvedLag, 0.95);
        state.counters["starved_chat_p95_ms"] = Percentile(chat.front(), 0.95);
        state.counters["starved_sound_after_catch_up_p50_ms"] = Percentile(sound, 0.5);
        state.counters["others_lag_p95_ms"] = Percentile(othersLag, 0.95);
        state.counters["others_chat_p95_ms"] = Percentile(othersChat, 0.95);
    }
}

BENCHMARK(BM_MeetingCatchUp)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmor
