// A host relaying a meeting: each member sends a 15 fps camera; the host's real upstream
// readers stamp and relay every picture to every other member through the members'
// outboxes. Per participant count (4, 8, 16): the latency of each relayed picture from
// its sending to its arrival at a member (p50, p95), pictures delivered and lost, the
// host's CPU seconds per second and the megabytes per second it relays.
// And a member who joins while a camera runs: how long until it has that camera's first
// keyframe (median and slowest of the joins, against the aim of 2 s), the camera's
// sender making one only when the host asks for it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/settings.h"
#include "media/call_service.h"
#include "tests/host/call_member_link.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

// Payload size of every relayed picture; the MB/s counter adds kCameraHeaderSize to it for each
// delivered picture.
constexpr size_t kPictureBytes = 8000;
// 66 667 µs is one fifteenth of a second, so each camera sends 15 pictures a second.
constexpr auto kFrameInterval = std::chrono::microseconds(66'667);
// Each iteration lets the senders run for this long.
constexpr auto kWindow = std::chrono::seconds(2);
// Once the senders stop, pictures still in the relay get this long to reach the readers before
// they are told to finish.
constexpr auto kDrain = std::chrono::milliseconds(300);

// Senders stamp pictures and readers subtract from the same steady clock in the same process, so
// the difference is the relay latency.
uint64_t NowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// CPU time of the calling thread only; the sender and reader threads read it at their start and
// end to charge their own cost to the member.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system time of the whole process, which includes every member's threads, so
// BM_CallRelay subtracts memberCpu to leave the host's share.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One simulated participant; only its sender and reader threads write sent, received and
// latenciesMs, and the main thread reads them after joining both threads.
struct Member {
    Member(media::CallService& calls, int index)
        : link(calls, "Member" + std::to_string(index), std::chrono::seconds(30)) {}
    test::CallMemberLink link;
    std::thread sender;
    std::thread reader;
    uint64_t sent = 0;
    uint64_t received = 0;
    std::vector<double> latenciesMs;
    // CPU the member's own threads spent: not the host's.
    std::atomic<double> memberCpu{0};
};

// Setup joins participants - 1 members, since the host counts as one participant; each iteration
// sends for kWindow, drains and totals, and the counters cover all iterations.
void BM_CallRelay(benchmark::State& state) {
    const int participants = static_cast<int>(state.range(0));
    test::TempHome home;
    if (!settings::SetCallFeaturesEnabled(true)) {
        state.SkipWithError("the settings file could not be written");
        return;
    }
    media::CallService calls;
    // Each member declares, joins and waits for a roster of i + 1 (the host plus i members), so
    // the third member waits for 4 entries.
    calls.hostCall.registry.StartMeeting();
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 1; i < participants; ++i) {
        members.push_back(std::make_unique<Member>(calls, i));
        auto& link = members.back()->link;
        link.Send(test::Control(InputControlCode::MeetingDeclare));
        link.Join();
        if (!link.ReadRosterOf(static_cast<size_t>(i) + 1)) {
            state.SkipWithError("a member did not join");
            return;
        }
    }
    std::vector<double> latencies;
    uint64_t delivered = 0;
    uint64_t expected = 0;
    double hostCpu = 0;
    double seconds = 0;
    // The latency, delivery and CPU figures accumulate across iterations and are only reduced
    // after the loop.
    for (auto _ : state) {
        std::atomic<bool> sending{true};
        std::atomic<bool> reading{true};
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (auto& member : members) {
            member->sent = 0;
            member->received = 0;
            member->latenciesMs.clear();
            member->memberCpu = 0;
            // Sleeping until an absolute next deadline keeps the 15 fps pace from drifting by the
            // time each send takes.
            member->sender = std::thread([&, m = member.get()] {
                const double cpu = ThreadCpuSeconds();
                auto next = std::chrono::steady_clock::now();
                std::vector<uint8_t> picture(kPictureBytes, 0x42);
                while (sending) {
                    CameraHeader header;
                    header.sequence = static_cast<uint32_t>(m->sent);
                    header.captureTimeUs = NowUs();
                    header.width = 320;
                    header.height = 240;
                    // A picture counts as sent only when it was encoded and handed to the link.
                    if (const auto message = EncodeCameraMessage(header, picture)) {
                        m->link.Send(*message);
                        ++m->sent;
                    }
                    next += kFrameInterval;
                    std::this_thread::sleep_until(next);
                }
                m->memberCpu = m->memberCpu + (ThreadCpuSeconds() - cpu);
            });
            // The callback returns true only for a chat message seen after reading has been
            // cleared; camera messages add a latency sample and return false.
            member->reader = std::thread([&, m = member.get()] {
                const double cpu = ThreadCpuSeconds();
                m->link.ReadUntil([&](const SessionMessage& message) {
                    if (const auto* camera = std::get_if<CameraHeader>(&message.header)) {
                        ++m->received;
                        m->latenciesMs.push_back(
                            static_cast<double>(NowUs() - camera->captureTimeUs) / 1000.0);
                    } else if (std::get_if<ChatHeader>(&message.header)) {
                        return !reading.load();
                    }
                    return false;
                });
                m->memberCpu = m->memberCpu + (ThreadCpuSeconds() - cpu);
            });
        }
        // Order matters: stop and join the senders, drain, clear reading, then send the chats, so
        // no picture arrives after a reader has stopped.
        std::this_thread::sleep_for(kWindow);
        sending = false;
        for (auto& member : members) {
            member->sender.join();
        }
        std::this_thread::sleep_for(kDrain);
        reading = false;
        // A chat line through the relay wakes every reader after its last picture.
        members.front()->link.SendChat("end");
        members.back()->link.SendChat("end");
        for (auto& member : members) {
            member->reader.join();
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double memberCpu = 0;
        uint64_t sentTotal = 0;
        for (auto& member : members) {
            memberCpu += member->memberCpu;
            sentTotal += member->sent;
            delivered += member->received;
            latencies.insert(latencies.end(), member->latenciesMs.begin(),
                             member->latenciesMs.end());
        }
        // Each picture should reach every other member; with 3 members sending 30 each, 90 × 2 =
        // 180 are expected.
        expected += sentTotal * (members.size() - 1);
        // Host CPU is the process's CPU over the iteration minus what the member threads reported
        // using.
        hostCpu += ProcessCpuSeconds() - cpuBefore - memberCpu;
        seconds += elapsed;
    }
    std::sort(latencies.begin(), latencies.end());
    // Index is p × (n − 1) truncated: with 101 samples, p95 takes index 95; an empty set gives 0.
    const auto percentile = [&](double p) {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<size_t>(p * double(latencies.size() - 1))];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["delivered"] = static_cast<double>(delivered);
    // Clamped at zero so that surplus deliveries cannot wrap the unsigned difference.
    state.counters["lost"] = static_cast<double>(expected - std::min(expected, delivered));
    state.counters["host_cpu_per_s"] = hostCpu / seconds;
    state.counters["relayed_MB_per_s"] =
        static_cast<double>(delivered) * double(kPictureBytes + kCameraHeaderSize) / 1e6 / seconds;
    members.clear();
}

// A single sender joins; its id comes from a roster of 2 (host plus sender), and it must be
// allowed a camera before its pictures are relayed.
void BM_LateMemberCameraKeyframe(benchmark::State& state) {
    using namespace std::chrono_literals;
    test::TempHome home;
    if (!settings::SetCallFeaturesEnabled(true)) {
        state.SkipWithError("the settings file could not be written");
        return;
    }
    media::CallService calls;
    test::CallMemberLink sender(calls, "Sender", 30s);
    sender.Join();
    const auto senderId = sender.ReadRosterOf(2);
    if (!senderId) {
        state.SkipWithError("the camera's sender did not join");
        return;
    }
    calls.hostCall.registry.SetCameraAllowed(*senderId, true);
    // The asks thread sets this flag and the camera thread exchanges it back to false, so each
    // request turns exactly one picture into a keyframe.
    std::atomic<bool> keyframeAsked{false};
    std::atomic<bool> running{true};
    std::atomic<uint32_t> pictures{0};
    // A 15 fps camera that makes a keyframe only when asked, as a real one does.
    std::thread camera([&] {
        auto next = std::chrono::steady_clock::now();
        for (uint32_t i = 1; running; ++i) {
            sender.SendCamera(i, 64, keyframeAsked.exchange(false));
            pictures = i;
            next += kFrameInterval;
            std::this_thread::sleep_until(next);
        }
    });
    // Runs for the whole benchmark and is joined after sender.Close() in the teardown.
    std::thread asks([&] { sender.ReadCameraKeyframeRequests(keyframeAsked); });
    // The host has the camera running once a line sent after its first picture shows.
    const bool cameraRuns =
        test::WaitUntil([&] { return pictures > 0; }, 30s) && sender.SendChat("camera on") &&
        test::WaitUntil([&] { return !calls.hostCall.state.ChatLog().empty(); }, 30s);
    std::vector<double> waitsMs;
    for (auto _ : state) {
        // The check sits inside the loop so that the skip is reported through state.
        if (!cameraRuns) {
            state.SkipWithError("the host never had the camera running");
            break;
        }
        // A fresh late member each iteration; the clock starts before Join, so the wait includes
        // the join itself.
        test::CallMemberLink late(calls, "Late", 30s);
        const auto joinedAt = std::chrono::steady_clock::now();
        late.Join(0);
        // A picture from the sender whose first payload byte has its lowest bit clear is taken as
        // the keyframe.
        const auto first = late.ReadUntil([&](const SessionMessage& m) {
            const auto* picture = std::get_if<CameraHeader>(&m.header);
            return picture && picture->senderId == *senderId && !m.payload.empty() &&
                   (m.payload[0] & 1) == 0;
        });
        if (!first) {
            state.SkipWithError("the late member never got the camera's keyframe");
            break;
        }
        waitsMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - joinedAt)
                .count());
    }
    running = false;
    camera.join();
    sender.Close();
    asks.join();
    std::sort(waitsMs.begin(), waitsMs.end());
    if (!waitsMs.empty()) {
        // With 10 iterations the median is index 5, the upper of the two middle waits.
        state.counters["keyframe_median_ms"] = waitsMs[waitsMs.size() / 2];
        state.counters["keyframe_slowest_ms"] = waitsMs.back();
    }
    state.counters["aim_ms"] = 2000;
}

// Real time is used because the main thread mostly waits on the relay rather than using CPU.
BENCHMARK(BM_LateMemberCameraKeyframe)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The arguments count the host, so 4 means 3 joined members.
BENCHMARK(BM_CallRelay)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor
