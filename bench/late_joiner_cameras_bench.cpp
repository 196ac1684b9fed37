// A guest joins a meeting whose two other guests have their cameras on (in-memory cameras,
// 640x480 at 30 pictures a second), either straight to the host or through the relay (the
// tests' rendezvous server on this machine). Host and guests are the real host session
// service and the viewer's whole session, each in a process of its own (tests/net's
// meeting probes). Per path: from the roster that makes the joiner a member to the first
// picture of each running camera it decoded, median and slowest of every join, against
// the aim of 2 s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/probe_process.h"
#include "tests/support/rendezvous_test_server.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::Probe;
using test::ReportedAt;

constexpr const char* kBenchPassword = "late-joiner-cameras-bench";
constexpr int kCameraOwners = 2;
constexpr int kJoinsPerPath = 8;
constexpr auto kHangLimit = 120s;

// The value after `key` in a probe's line: "member id=3 at=..." gives "3" for "id=".
std::string ValueOf(const std::string& line, const std::string& key) {
    const size_t from = line.find(key) + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

struct Meeting {
    test::RendezvousTestServer relay;
    Probe host;
    std::string port;
    std::vector<std::unique_ptr<Probe>> owners;
    std::vector<std::string> ownerIds;
};

// The guest's "member id=N" line, once a roster made it a member.
std::optional<std::string> JoinAsGuest(Probe& guest, const std::vector<std::string>& argv) {
    if (!guest.Start(argv))
        return std::nullopt;
    return guest.WaitForPrefix(0, "member ", kHangLimit);
}

// The host, the relay, and two guests whose cameras each show the other's pictures.
bool StartMeeting(Meeting& meeting) {
    if (!meeting.relay.Start() || !meeting.host.Start({VELMOR_MEETING_HOST_PROBE, kBenchPassword}))
        return false;
    const auto listening = meeting.host.WaitForPrefix(0, "port ", kHangLimit);
    if (!listening)
        return false;
    meeting.port = ValueOf(*listening, "port ");
    for (int i = 0; i < kCameraOwners; ++i) {
        auto& owner = meeting.owners.emplace_back(std::make_unique<Probe>());
        const auto member =
            JoinAsGuest(*owner, {VELMOR_MEETING_GUEST_PROBE, meeting.port, kBenchPassword});
        if (!member)
            return false;
        meeting.ownerIds.push_back(ValueOf(*member, "id="));
        owner->Say("camera");
    }
    for (int i = 0; i < kCameraOwners; ++i) {
        const std::string other = "camera from=" + meeting.ownerIds[1 - i] + " ";
        if (!meeting.owners[i]->WaitForPrefix(0, other, kHangLimit))
            return false;
    }
    return true;
}

// One late joiner: from its membership to the first picture of each running camera, in ms.
std::optional<std::vector<double>> TimeOneJoin(Meeting& meeting, const std::string& relaySession) {
    std::vector<std::string> argv = {
        VELMOR_MEETING_GUEST_PROBE,
        relaySession.empty() ? meeting.port : std::to_string(meeting.relay.BoundPorts().relay),
        kBenchPassword};
    if (!relaySession.empty()) {
        const size_t from = meeting.host.LineCount();
        meeting.host.Say("relay 127.0.0.1 " + std::to_string(meeting.relay.BoundPorts().relay) +
                         " " + relaySession);
        if (!meeting.host.WaitForPrefix(from, "done relay ", kHangLimit))
            return std::nullopt;
        argv.push_back(relaySession);
    }
    Probe joiner;
    const auto member = JoinAsGuest(joiner, argv);
    if (!member)
        return std::nullopt;
    const auto joinedAt = ReportedAt(*member);
    std::vector<double> waits;
    for (const std::string& owner : meeting.ownerIds) {
        const auto first = joiner.WaitForPrefix(0, "camera from=" + owner + " ", kHangLimit);
        if (!first)
            return std::nullopt;
        waits.push_back(
            std::chrono::duration<double, std::milli>(ReportedAt(*first) - joinedAt).count());
    }
    joiner.Say("leave");
    joiner.WaitForPrefix(0, "ended ", kHangLimit);
    return waits;
}

void Print(const char* path, std::vector<double> waits) {
    std::sort(waits.begin(), waits.end());
    std::printf(
        "  %-8s median %6.0f ms  slowest %6.0f ms  (%zu cameras over %d joins, aim 2000 ms)\n",
        path, waits[waits.size() / 2], waits.back(), waits.size(), kJoinsPerPath);
}

void BM_LateJoinerSeesRunningCameras(benchmark::State& state) {
    const bool presenting = state.range(0) != 0;
    test::TempHome home;
    for (auto _ : state) {
        Meeting meeting;
        if (!StartMeeting(meeting)) {
            state.SkipWithError("the meeting with two running cameras did not start");
            return;
        }
        if (presenting) {
            meeting.host.Say("present");
            if (!meeting.host.WaitForPrefix(0, "done present", kHangLimit)) {
                state.SkipWithError("the host did not present");
                return;
            }
        }
        std::vector<double> direct;
        std::vector<double> relayed;
        for (int join = 0; join < kJoinsPerPath; ++join) {
            const auto straight = TimeOneJoin(meeting, "");
            const auto through = TimeOneJoin(meeting, "late-joiner-" + std::to_string(join));
            if (!straight || !through) {
                state.SkipWithError("a late joiner never saw every running camera");
                return;
            }
            direct.insert(direct.end(), straight->begin(), straight->end());
            relayed.insert(relayed.end(), through->begin(), through->end());
        }
        std::printf(
            "A late joiner's first picture of each running camera, from its membership%s:\n",
            presenting ? ", the host presenting" : "");
        Print("direct", direct);
        Print("relay", relayed);
        std::sort(direct.begin(), direct.end());
        std::sort(relayed.begin(), relayed.end());
        state.counters["direct_median_ms"] = direct[direct.size() / 2];
        state.counters["direct_slowest_ms"] = direct.back();
        state.counters["relay_median_ms"] = relayed[relayed.size() / 2];
        state.counters["relay_slowest_ms"] = relayed.back();
        for (auto& owner : meeting.owners)
            owner->Say("leave");
        meeting.host.Say("quit");
    }
}

BENCHMARK(BM_LateJoinerSeesRunningCameras)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmor
