// Runs floods and guessing against a real host and prints, per attack, how often the
// owner got in and what the host held before, during and after.
//
//   sudo build/bench/bench/hostile/hostile_run [--full | --sessions N] [attack to run alone]
//
// --sessions N runs N admitted sessions in the bad-sessions attacks (the memory
// figures after many sessions: `--sessions 3000 "bad sessions"`).
//
// Besides the attacks, three runs print lines of their own: the host's resident size
// after 10 and after 200 ordinary sessions ("ordinary sessions"), an open-close flood
// with the host's standard output against its log ("open-close flood", a row of the
// table), and an admitted viewer's flood of control messages after guessing, with what
// the log kept of the guessing ("admitted flood"), and one admitted viewer's flood of
// input while another moves its pointer: how late the moves reached the host's screen,
// and the host's memory ("input flood"). "fresh-address guessing" also prints
// the owner's tries from its known device and from new devices, and how soon a new
// device got in after the attack.
//
// The host is this program again (--host), with the real listener and host session
// service, its own Xvfb screen, a temporary home with an unattended password, and its
// log files; it runs in a network namespace of its own and is restarted for each
// attack. The attackers use 40 addresses of a second namespace joined to it by a
// virtual Ethernet pair; the owner has an address of its own there and presents the
// access code the host shows, 30 times per attack, each within 2 s to count. Attackers
// that run admitted sessions present the unattended password.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "bench/hostile/hostile_host.h"
#include "bench/hostile/hostile_peers.h"
#include "bench/hostile/hostile_stage.h"
#include "foundation/crypto/key_pair.h"
#include "protocol/input_packet.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace velmor::hostile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Scale {
    int heldPerAddress;
    int badSessions;
    int mutatedSessions;
    int mutatedMessages;
    int floodBursts;
};

constexpr int kOrdinarySessions = 200;
// The sessions after which the host's memory is taken as settled.
constexpr int kSettledAfterSessions = 10;
constexpr int kFloodBurstMessages = 1'000'000;

struct TimedTry {
    bool admitted = false;
    double seconds = 0;
};

// Connects from `from`, proving `device` (the process's own key when null), presents the
// secret `secret` gives when the try starts, and times it to the verdict.
TimedTry TryToGetIn(const Stage& stage, const char* from, const crypto::KeyPair* device,
                    const std::function<std::string()>& secret) {
    TimedTry outcome;
    stage.InAttackers([&] {
        const auto start = Clock::now();
        const std::string presented = secret();
        test::OpeningClient viewer(from, stage.HostTarget());
        outcome.admitted = viewer.Open(device) && viewer.Present(presented) == true;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    return outcome;
}

// An admission counts within 2 s.
void Count(OwnerTries& owner, const TimedTry& outcome) {
    ++owner.tries;
    owner.successes += outcome.admitted && outcome.seconds <= 2.0 ? 1 : 0;
    owner.slowestSeconds = std::max(owner.slowestSeconds, outcome.seconds);
}

// The owner's tries during an attack: connects, presents the access code the host
// shows, and counts a verdict of admission within 2 s.
OwnerTries TryAsOwner(const Stage& stage, const HostProcess& host, int tries) {
    OwnerTries owner;
    for (int i = 0; i < tries; ++i) {
        Count(owner, TryToGetIn(stage, kOwnerAddress, nullptr, [&] { return host.AccessCode(); }));
        std::this_thread::sleep_for(200ms);
    }
    return owner;
}

// Threads in the attackers' namespace running `body(address index)` until stopped.
class Attack {
  public:
    Attack(const Stage& stage, int threads,
           std::function<void(int, const std::atomic<bool>&)> body) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([&stage, body, i, this] {
                stage.EnterAttackers();
                body(i, stop_);
            });
        }
    }
    ~Attack() { Stop(); }
    void Stop() {
        stop_ = true;
        WaitToEnd();
    }
    // For an attack of so many sessions: lets it run them all.
    void WaitToEnd() {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::string AttackerAddress(int index) {
    return "10.77.1." + std::to_string(1 + index % kAttackerAddresses);
}

std::string FreshAddress(int index) {
    return "10.77.3." + std::to_string(1 + index % kFreshAddresses);
}

// Only attacks whose name starts with this run; all when empty.
std::string g_only;

bool Selected(const char* name) {
    return std::string(name).rfind(g_only, 0) == 0;
}

// False, with a line in the table, when the host did not start.
bool Started(const char* name, const HostProcess& host) {
    if (!host.Ready()) {
        std::fprintf(Table(), "%-24s host did not start\n", name);
    }
    return host.Ready();
}

std::vector<uint8_t> Packet(InputControlCode code, uint64_t value, uint32_t flags) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(code);
    packet.value = value;
    packet.flags = flags;
    const auto bytes = EncodeInputPacket(packet);
    return {bytes.begin(), bytes.end()};
}

// A viewer's ordinary session: admitted, declares the stream profile and video codec
// it takes, reads up to its first picture and leaves.
bool OrdinarySession(const Stage& stage, int n) {
    test::OpeningClient viewer(AttackerAddress(n), stage.HostTarget());
    return viewer.Open() && viewer.Present(kUnattendedPassword) == true &&
           viewer.Send(Packet(InputControlCode::StreamProfile, 0, 1)) &&
           viewer.Send(Packet(InputControlCode::VideoCodecCaps, 0, 0)) && viewer.ReceiveTileFrame();
}

// Sessions one after another, as people come and go: what the host holds after the
// tenth and after the last, on a 1280 x 800 screen.
void MemoryAfterSessions() {
    const char* name = "ordinary sessions";
    if (!Selected(name)) {
        return;
    }
    Stage stage;
    HostProcess host(stage, 1280, 800);
    if (!Started(name, host)) {
        return;
    }
    Sample settled;
    Sample last;
    int pictures = 0;
    stage.InAttackers([&] {
        for (int n = 0; n < kOrdinarySessions; ++n) {
            pictures += OrdinarySession(stage, n) ? 1 : 0;
            if (n + 1 == kSettledAfterSessions) {
                host.Settle();
                settled = host.Measure();
            }
        }
    });
    host.Settle();
    last = host.Measure();
    std::fprintf(Table(),
                 "%-24s RSS after %d: %.1f MB (anon %.1f), after %d: %.1f MB (anon %.1f): "
                 "%+.1f %%; %d of %d sessions saw a picture\n",
                 name, kSettledAfterSessions, settled.rssMb, settled.anonMb, kOrdinarySessions,
                 last.rssMb, last.anonMb, 100.0 * (last.rssMb - settled.rssMb) / settled.rssMb,
                 pictures, kOrdinarySessions);
    std::fflush(Table());
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Guessing first, from fresh addresses once each, until the access code is replaced;
// then an admitted viewer sends bursts of a million "no reference frame" control
// messages. The log must still tell of the guessing, and say how many lines its queue
// dropped in a bounded number of notes.
void AdmittedFlood(const Scale& scale) {
    const char* name = "admitted flood";
    if (!Selected(name)) {
        return;
    }
    Stage stage;
    HostProcess host(stage);
    if (!Started(name, host)) {
        return;
    }
    const std::vector<uint8_t> one = Packet(InputControlCode::NoReferenceFrame, 0, 0);
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 10'000; ++i) {
        chunk.insert(chunk.end(), one.begin(), one.end());
    }
    int guesses = 0;
    int burstsSent = 0;
    double floodSeconds = 0;
    stage.InAttackers([&] {
        for (int i = 0; i < 50; ++i) {
            test::OpeningClient guesser(FreshAddress(i), stage.HostTarget());
            guesses += guesser.Open() && guesser.Present("000000").has_value() ? 1 : 0;
        }
        test::OpeningClient viewer(kOwnerAddress, stage.HostTarget());
        viewer.LimitWaits(20s);
        if (!viewer.Open() || viewer.Present(kUnattendedPassword) != true) {
            return;
        }
        const auto start = Clock::now();
        for (int burst = 0; burst < scale.floodBursts; ++burst) {
            bool sent = true;
            for (int i = 0; i < kFloodBurstMessages / 10'000 && sent; ++i) {
                sent = viewer.Send(chunk);
            }
            burstsSent += sent ? 1 : 0;
        }
        floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    host.Settle();
    const Sample after = host.Measure();
    const std::string log = host.LogText();
    std::fprintf(Table(),
                 "%-24s %d wrong guesses judged, %d bursts of %d messages in %.1f s; log %.0f KB, "
                 "stdout %.0f KB; drop notes %zu; \"Someone is guessing\" %s, \"access code was "
                 "replaced\" %s\n",
                 name, guesses, burstsSent, kFloodBurstMessages, floodSeconds,
                 after.logBytes / 1024.0, after.stdoutBytes / 1024.0,
                 CountOf(log, "line(s) dropped before reaching this file"),
                 log.find("Someone is guessing") != std::string::npos ? "kept" : "LOST",
                 log.find("access code was replaced") != std::string::npos ? "kept" : "LOST");
    std::fflush(Table());
}

// The host's pointer, as its screen shows it.
class HostPointer {
  public:
    explicit HostPointer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~HostPointer() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool Ready() const { return display_ != nullptr; }
    // Seconds until the pointer stands within a pixel of (x, y); -1 after `limit`.
    double SecondsUntilAt(int x, int y, Clock::time_point since, std::chrono::seconds limit) {
        while (Clock::now() - since < limit) {
            Window root = 0, child = 0;
            int rootX = -1, rootY = -1, winX = 0, winY = 0;
            unsigned mask = 0;
            XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY,
                          &winX, &winY, &mask);
            if (std::abs(rootX - x) <= 1 && std::abs(rootY - y) <= 1) {
                return std::chrono::duration<double>(Clock::now() - since).count();
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

  private:
    Display* display_;
};

// Two admitted viewers: one floods the host with Shift presses (about 80,000 a second,
// input no move merging can shrink), the other moves the pointer to a new place every
// 100 ms, as a person does. Prints how long the other's moves took to reach the host's
// screen and what the host held before, during and after the flood.
void InputFlood() {
    const char* name = "input flood";
    if (!Selected(name)) {
        return;
    }
    Stage stage;
    HostProcess host(stage);
    if (!Started(name, host)) {
        return;
    }
    HostPointer pointer(host.ScreenDisplay());
    const auto admitted = [&](test::OpeningClient& viewer) {
        viewer.LimitWaits(20s);
        return viewer.Open() && viewer.Present(kUnattendedPassword) == true &&
               viewer.Send(Packet(InputControlCode::StreamProfile, 0, 1)) &&
               viewer.Send(Packet(InputControlCode::VideoCodecCaps, 0, 0));
    };
    InputPacket shift;
    shift.msg = static_cast<uint32_t>(InputMessage::KeyDown);
    shift.value = 16;
    const auto one = EncodeInputPacket(shift);
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 800; ++i) {
        chunk.insert(chunk.end(), one.begin(), one.end());
    }
    host.Settle();
    const Sample before = host.Measure();
    std::atomic<bool> stop{false};
    std::atomic<bool> flooding{false};
    std::atomic<long> flooded{0};
    Attack flood(stage, 1, [&](int, const std::atomic<bool>& stopAttack) {
        test::OpeningClient viewer(AttackerAddress(0), stage.HostTarget());
        if (!admitted(viewer)) {
            return;
        }
        flooding = true;
        // 800 messages every 10 ms.
        for (auto next = Clock::now(); !stop && !stopAttack; next += 10ms) {
            if (!viewer.Send(chunk)) {
                break;
            }
            flooded += 800;
            std::this_thread::sleep_until(next);
        }
        flooding = false;
    });
    std::vector<double> delays;
    int lost = 0;
    Sample during;
    stage.InAttackers([&] {
        test::OpeningClient viewer(AttackerAddress(1), stage.HostTarget());
        if (!pointer.Ready() || !admitted(viewer)) {
            return;
        }
        for (int wait = 0; wait < 100 && !flooding; ++wait) {
            std::this_thread::sleep_for(100ms);
        }
        for (int i = 0; i < 150 && flooding; ++i) {
            const int x = 40 + (i % 12) * 50;
            const int y = 40 + (i % 2) * 380 + (i % 5) * 4;
            InputPacket move;
            move.msg = static_cast<uint32_t>(InputMessage::MouseMove);
            move.pointerOrValue =
                (static_cast<uint64_t>((y * 65536 + 479) / 480) << 16) | ((x * 65536 + 639) / 640);
            const auto bytes = EncodeInputPacket(move);
            const auto sent = Clock::now();
            if (!viewer.Send({bytes.begin(), bytes.end()})) {
                break;
            }
            const double seconds = pointer.SecondsUntilAt(x, y, sent, 20s);
            if (seconds < 0) {
                ++lost;
            } else {
                delays.push_back(seconds);
            }
            std::this_thread::sleep_until(sent + 100ms);
        }
        during = host.Measure();
    });
    stop = true;
    flood.Stop();
    host.Settle();
    const Sample after = host.Measure();
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double share) {
        return delays.empty() ? -1.0
                              : 1000.0 * delays[static_cast<size_t>(share * (delays.size() - 1))];
    };
    std::fprintf(Table(),
                 "%-24s %ld Shift presses flooded; the other viewer's %zu moves took median %.1f "
                 "ms, p90 %.1f ms, slowest %.1f ms, %d never came within 20 s; RSS MB "
                 "%.1f/%.1f/%.1f (anon %.1f/%.1f/%.1f) b/d/a\n",
                 name, flooded.load(), delays.size(), at(0.5), at(0.9), at(1.0), lost, before.rssMb,
                 during.rssMb, after.rssMb, before.anonMb, during.anonMb, after.anonMb);
    std::fflush(Table());
}

// A `finite` attack runs to its end before the figures after it are taken.
void RunAttack(const char* name, const std::function<std::unique_ptr<Attack>(const Stage&)>& start,
               bool finite = false, int ownerTries = 30) {
    if (!Selected(name)) {
        return;
    }
    Stage stage;
    HostProcess host(stage);
    if (!Started(name, host)) {
        return;
    }
    // One session first: the host's picture pipeline is up in every column.
    (void)TryAsOwner(stage, host, 1);
    host.Settle();
    const Sample before = host.Measure();
    auto attack = start(stage);
    std::this_thread::sleep_for(2s);
    const OwnerTries owner = TryAsOwner(stage, host, ownerTries);
    const Sample during = host.Measure();
    if (finite) {
        attack->WaitToEnd();
    }
    attack->Stop();
    host.Settle();
    const Sample after = host.Measure();
    PrintRow(name, owner, before, during, after);
}

void HoldConnections(const Scale& scale) {
    RunAttack("hold (TCP only)", [&](const Stage& stage) {
        return std::make_unique<Attack>(stage, kAttackerAddresses, [&](int i, const auto& stop) {
            HoldOpen(AttackerAddress(i), stage.HostTarget(), scale.heldPerAddress, stop);
        });
    });
}

void SilentAfterHandshake() {
    RunAttack("silent after handshake", [](const Stage& stage) {
        return std::make_unique<Attack>(
            stage, kAttackerAddresses * 8, [&](int i, const auto& stop) {
                while (!stop) {
                    test::OpeningClient peer(AttackerAddress(i), stage.HostTarget());
                    peer.LimitWaits(500ms);
                    if (!peer.Open()) {
                        std::this_thread::sleep_for(100ms);
                        continue;
                    }
                    while (!stop && !peer.WaitForClose()) {
                    }
                }
            });
    });
}

// Connections opened and closed at once, from every attacker address.
void OpenCloseFlood() {
    RunAttack("open-close flood", [](const Stage& stage) {
        return std::make_unique<Attack>(stage, kAttackerAddresses, [&](int i, const auto& stop) {
            while (!stop) {
                const test::OpeningClient peer(AttackerAddress(i), stage.HostTarget());
            }
        });
    });
}

// The n-th guess of the guesser with index i, spread over the codes.
std::string Guess(int i, uint32_t n) {
    return std::to_string(100000 + (n * 7919 + static_cast<uint32_t>(i)) % 900000);
}

void Guessing(std::atomic<int>& judged) {
    RunAttack("guessing", [&](const Stage& stage) {
        return std::make_unique<Attack>(stage, kAttackerAddresses, [&](int i, const auto& stop) {
            for (uint32_t n = 0; !stop; ++n) {
                test::OpeningClient peer(AttackerAddress(i), stage.HostTarget());
                if (peer.Open() && peer.Present(Guess(i, n))) {
                    ++judged;
                }
            }
        });
    });
}

// The 40 attacker addresses guess as fast as they can, and so does a fresh address that
// changes every 5 s, for as long as the owner's 30 rounds take (20 s apart: 10 minutes).
// Each round the owner presents the password from its known device (admitted once
// before the attack) and, 10 s later, a new device presents the code read off the host.
// Once the attack stopped, a new device with the code tries each second until it is
// admitted.
void FreshAddressGuessing() {
    const char* name = "fresh-address guessing";
    if (!Selected(name)) {
        return;
    }
    Stage stage;
    HostProcess host(stage);
    if (!Started(name, host)) {
        return;
    }
    const crypto::KeyPair ownerDevice = crypto::KeyPair::Generate();
    const auto password = [] { return std::string(kUnattendedPassword); };
    const auto code = [&] { return host.AccessCode(); };
    const bool known = TryToGetIn(stage, kOwnerAddress, &ownerDevice, password).admitted;
    host.Settle();
    const Sample before = host.Measure();
    std::atomic<int> judged{0};
    std::atomic<int> freshUsed{0};
    const auto attackStart = Clock::now();
    Attack guessers(stage, kAttackerAddresses + 1, [&](int i, const auto& stop) {
        const bool fresh = i == kAttackerAddresses;
        for (uint32_t n = 0; !stop; ++n) {
            std::string from = AttackerAddress(i);
            if (fresh) {
                const int index = static_cast<int>((Clock::now() - attackStart) / 5s);
                freshUsed = index + 1;
                from = FreshAddress(index);
            }
            test::OpeningClient peer(from, stage.HostTarget());
            if (peer.Open() && peer.Present(Guess(i, n))) {
                ++judged;
            }
        }
    });
    OwnerTries knownDevice;
    OwnerTries newDevices;
    for (int round = 0; round < 30; ++round) {
        const auto roundStart = Clock::now();
        Count(knownDevice, TryToGetIn(stage, kOwnerAddress, &ownerDevice, password));
        std::this_thread::sleep_until(roundStart + 10s);
        const crypto::KeyPair newDevice = crypto::KeyPair::Generate();
        Count(newDevices, TryToGetIn(stage, kCodeReaderAddress, &newDevice, code));
        std::this_thread::sleep_until(roundStart + 20s);
    }
    const Sample during = host.Measure();
    guessers.Stop();
    const auto stopped = Clock::now();
    const double attackSeconds = std::chrono::duration<double>(stopped - attackStart).count();
    const crypto::KeyPair lateDevice = crypto::KeyPair::Generate();
    double inAfterSeconds = -1;
    while (inAfterSeconds < 0 && Clock::now() - stopped < 300s) {
        if (TryToGetIn(stage, kNewDeviceAddress, &lateDevice, code).admitted) {
            inAfterSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        } else {
            std::this_thread::sleep_for(1s);
        }
    }
    host.Settle();
    const Sample after = host.Measure();
    PrintRow(name, knownDevice, before, during, after);
    std::fprintf(Table(),
                 "  %s: owner's known device (password) %d of %d within 2 s, slowest %.2f s%s; "
                 "new devices with the code read off the host %d of %d, slowest %.2f s; %d "
                 "guesses judged from %d fixed and %d fresh addresses in %.0f s; after the "
                 "attack a new device with the code got in after %.1f s (-1: not in 300 s)\n",
                 name, knownDevice.successes, knownDevice.tries, knownDevice.slowestSeconds,
                 known ? "" : " (NOT admitted before the attack)", newDevices.successes,
                 newDevices.tries, newDevices.slowestSeconds, judged.load(), kAttackerAddresses,
                 freshUsed.load(), attackSeconds, inAfterSeconds);
    std::fflush(Table());
}

void BadSessions(const char* name, int sessions, int messages) {
    auto admitted = std::make_shared<std::atomic<int>>(0);
    RunAttack(
        name,
        [=](const Stage& stage) {
            auto next = std::make_shared<std::atomic<int>>(0);
            return std::make_unique<Attack>(stage, 8, [=, &stage](int, const auto& stop) {
                for (int n = (*next)++; n < sessions && !stop; n = (*next)++) {
                    test::OpeningClient peer(AttackerAddress(n), stage.HostTarget());
                    if (!peer.Open() || peer.Present(kUnattendedPassword) != true) {
                        continue;
                    }
                    ++*admitted;
                    for (int m = 0; m < messages; ++m) {
                        (void)peer.Send(messages == 1 ? RandomBytes(n, 64)
                                                      : MutatedMessage(n * 7919 + m));
                    }
                }
            });
        },
        true);
    if (Selected(name)) {
        std::fprintf(Table(), "  %s: %d of %d sessions admitted\n", name, admitted->load(),
                     sessions);
    }
}

}  // namespace
}  // namespace velmor::hostile

int main(int argc, char** argv) {
    using namespace velmor::hostile;
    if (argc >= 2 && std::string(argv[1]) == "--host") {
        return RunHost(argc, argv);
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "hostile_run needs root for its network namespaces.\n");
        return 2;
    }
    int arg = 1;
    const bool full = argc > arg && std::string(argv[arg]) == "--full";
    arg += full ? 1 : 0;
    Scale scale = full ? Scale{125, 10'000, 200, 200, 22} : Scale{25, 300, 60, 100, 3};
    if (argc > arg + 1 && std::string(argv[arg]) == "--sessions") {
        scale.badSessions = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    g_only = argc > arg ? argv[arg] : "";
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    velmor::common::Logger::SetLevel(velmor::common::LogLevel::kOff);
    std::fprintf(Table(),
                 "hostile_run (%s scale): %d attacker addresses, owner tries 30 per attack\n",
                 full ? "full" : "small", kAttackerAddresses);
    PrintHeader();
    HoldConnections(scale);
    SilentAfterHandshake();
    std::atomic<int> judged{0};
    Guessing(judged);
    std::fprintf(Table(), "  guessing: %d guesses judged in all\n", judged.load());
    FreshAddressGuessing();
    BadSessions("bad sessions (1 msg)", scale.badSessions, 1);
    BadSessions("mutated sessions", scale.mutatedSessions, scale.mutatedMessages);
    OpenCloseFlood();
    MemoryAfterSessions();
    AdmittedFlood(scale);
    InputFlood();
    return 0;
}
