// Audio costs per 20 ms frame: Opus encode, decode and loss concealment of 48 kHz
// stereo music-like audio at 64 kbit/s, and one frame of echo cancellation. Then the
// audio path's latency, host output to viewer output, over two private audio servers
// (one per machine): a click played on the host's machine is captured from its
// output's monitor, Opus-encoded and decoded, played by the viewer's renderer on the
// other server
// and found in that server's monitor; p50 and p95 of the clicks once both servers settled, with the
// viewer renderer's starved and dropped counts. Last, how far behind arrival the viewer's
// player is heard before and after a reader that stalled 1.4 s hands over its backlog at
// once, against the aim of 150 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "media/audio/audio_broadcaster.h"
#include "media/audio/audio_engine.h"
#include "media/audio/audio_player.h"
#include "media/audio/audio_renderer.h"
#include "media/audio/echo_canceller.h"
#include "platform/audio_streams.h"
#include "platform/clock.h"
#include "tests/support/audio_signals.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/stalled_reader_audio.h"

namespace {

using namespace velmor;

std::vector<int16_t> Music(uint64_t frame) {
    auto low = test::Sine(220, 960, 2, 6000, frame * 960);
    const auto high = test::Sine(3300, 960, 2, 2000, frame * 960);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] = static_cast<int16_t>(low[i] + high[i]);
    return low;
}

audio::AudioEngine Engine() {
    audio::AudioEngine engine;
    (void)engine.Initialize(hostaudio::kAudioConfig);
    return engine;
}

void BM_OpusEncode(benchmark::State& state) {
    common::Logger::Shutdown();
    auto engine = Engine();
    uint64_t frame = 0;
    for (auto _ : state) {
        auto packet = engine.EncodeFrame(audio::AudioFrame{48000, 2, 960, Music(frame++ % 50), 0});
        benchmark::DoNotOptimize(packet);
    }
}

void BM_OpusDecode(benchmark::State& state) {
    common::Logger::Shutdown();
    auto encoder = Engine();
    std::vector<audio::CompressedAudioPacket> packets;
    for (uint64_t frame = 0; frame < 50; ++frame)
        packets.push_back(*encoder.EncodeFrame(audio::AudioFrame{48000, 2, 960, Music(frame), 0}));
    auto decoder = Engine();
    size_t n = 0;
    for (auto _ : state) {
        auto pcm = decoder.DecodePacket(packets[n++ % packets.size()]);
        benchmark::DoNotOptimize(pcm);
    }
}

void BM_OpusConcealment(benchmark::State& state) {
    common::Logger::Shutdown();
    auto encoder = Engine();
    auto decoder = Engine();
    for (uint64_t frame = 0; frame < 10; ++frame)
        (void)decoder.DecodePacket(
            *encoder.EncodeFrame(audio::AudioFrame{48000, 2, 960, Music(frame), 0}));
    for (auto _ : state) {
        auto pcm = decoder.DecodeLost();
        benchmark::DoNotOptimize(pcm);
    }
}

void BM_EchoCancelFrame(benchmark::State& state) {
    common::Logger::Shutdown();
    audio::AecReference speakers;
    audio::EchoCanceller canceller(speakers);
    const auto mic = test::Noise(960, 3000, 5);
    std::vector<int16_t> out;
    int64_t at = 1'000'000'000'000;
    for (auto _ : state) {
        canceller.Process(mic, at, out);
        at += 20'000'000;
    }
}

// Steady-clock times at which a click is heard in a server's output monitor.
std::vector<int64_t> ClickTimes(platform::AudioInput& monitor, int seconds) {
    std::vector<int64_t> times;
    std::vector<int16_t> chunk(960);
    int64_t last = 0;
    for (int n = 0; n < seconds * 50; ++n) {
        if (!monitor.ReadChunk(chunk))
            break;
        const int64_t endNs =
            platform::SteadyNowNs() - static_cast<int64_t>(monitor.LatencyUs()) * 1000;
        for (size_t i = 0; i < chunk.size(); ++i) {
            const int64_t at = endNs - static_cast<int64_t>(chunk.size() - i) * 20833;
            if (std::abs(chunk[i]) > 8000 && at - last > 200'000'000) {
                times.push_back(at);
                last = at;
                break;
            }
        }
    }
    return times;
}

void BM_HostSinkToViewerSinkLatency(benchmark::State& state) {
    common::Logger::Shutdown();
    test::PulseAudioServer host(false), viewer(false);
    if (!host.Started() || !viewer.Started()) {
        state.SkipWithError("no PulseAudio daemon could start here");
        return;
    }
    for (auto _ : state) {
        // Each stream connects to the server the variable names when it opens.
        setenv("PULSE_SERVER", host.Server().c_str(), 1);
        auto clicks = platform::OpenAudioOutput({48000, 2, 960});
        // The host side reads its output's monitor directly: in one process the
        // broadcaster's capture would mute itself while the viewer side plays.
        auto hostMonitor =
            platform::OpenAudioInput(platform::AudioInputSource::kSystemOutput, {48000, 2, 960});
        setenv("PULSE_SERVER", viewer.Server().c_str(), 1);
        auto monitor =
            platform::OpenAudioInput(platform::AudioInputSource::kSystemOutput, {48000, 1, 960});
        audio::Loudspeaker loudspeaker;
        audio::AudioRenderer speakers(loudspeaker);
        auto encoder = Engine();
        auto decoder = Engine();
        if (!clicks || !hostMonitor || !monitor || !speakers.Start(hostaudio::kAudioConfig)) {
            state.SkipWithError("audio streams did not open");
            return;
        }
        std::atomic<bool> running{true};
        std::vector<int64_t> played;
        std::thread source([&] {
            for (int n = 0; running; ++n) {
                std::vector<int16_t> chunk(1920, 0);
                if (n % 25 == 24)
                    std::fill_n(chunk.begin(), 40, 20000);
                if (!(*clicks)->Write(chunk))
                    return;
                if (n % 25 == 24)
                    played.push_back(platform::SteadyNowNs() +
                                     static_cast<int64_t>((*clicks)->LatencyUs()) * 1000 -
                                     20'000'000);
            }
        });
        std::thread relay([&] {
            std::vector<int16_t> chunk(1920);
            while (running && (*hostMonitor)->ReadChunk(chunk)) {
                auto packet = encoder.EncodeFrame({48000, 2, 960, chunk, 0});
                if (!packet)
                    continue;
                auto pcm = decoder.DecodePacket(*packet);
                if (pcm)
                    (void)speakers.Submit(pcm->pcm.data(), pcm->samplesPerChannel);
            }
        });
        // Clicks of the first seconds ride on the servers' start-up and are left out.
        const int64_t settledNs = platform::SteadyNowNs() + 5'000'000'000;
        const auto heard = ClickTimes(**monitor, 25);
        running = false;
        source.join();
        relay.join();
        std::vector<double> latencies;
        for (int64_t at : heard) {
            if (at < settledNs)
                continue;
            auto cause = std::upper_bound(played.begin(), played.end(), at);
            if (cause != played.begin())
                latencies.push_back(static_cast<double>(at - *std::prev(cause)) / 1e6);
        }
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) {
            state.SkipWithError("no click reached the viewer");
            return;
        }
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["clicks"] = static_cast<double>(latencies.size());
        state.counters["starved"] = static_cast<double>(speakers.Starved());
        state.counters["dropped"] = static_cast<double>(speakers.Dropped());
    }
}

void BM_PlayerBehindArrivalAfterAStall(benchmark::State& state) {
    common::Logger::Shutdown();
    test::PulseAudioServer server;
    if (!server.Started()) {
        state.SkipWithError("no PulseAudio daemon could start here");
        return;
    }
    for (auto _ : state) {
        const std::vector<size_t> markers = {24, 49, 74, 99, 124, 149, 174, 199, 224};
        const test::MarkedAudio audio(250, markers);
        test::HeardOutput heard;
        audio::Loudspeaker loudspeaker;
        vieweraudio::Player player("bench", loudspeaker);
        test::PacedHost host(player, audio.Packets());
        if (!heard.Settled()) {
            state.SkipWithError("the output's monitor did not open");
            return;
        }
        host.SendUpTo(54);
        host.StallUntil(124);
        host.SendUpTo(249);
        // Far more than any player that drops its backlog needs.
        heard.HeardUntil(host.ArrivalNs(249) + 2'000'000'000);
        heard.Stop();
        const auto first = test::FirstHeard(test::HeardSounds(heard, audio, host));
        const auto ms = [&](size_t marker) {
            return first.contains(marker) ? static_cast<double>(first.at(marker)) / 1e6 : -1.0;
        };
        std::vector<double> after;
        for (size_t marker : {149, 174, 199, 224})
            after.push_back(ms(marker));
        std::sort(after.begin(), after.end());
        state.counters["before_ms"] = std::max(ms(24), ms(49));
        state.counters["backlog_newest_ms"] = ms(124);
        state.counters["after_median_ms"] = (after[1] + after[2]) / 2;
        state.counters["after_max_ms"] = after.back();
        state.counters["aim_ms"] = 150;
    }
}

}  // namespace

BENCHMARK(BM_OpusEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpusDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpusConcealment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCancelFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostSinkToViewerSinkLatency)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayerBehindArrivalAfterAStall)->Iterations(3)->Unit(benchmark::kSecond);
