#include "viewer/viewer_connection.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_sync.h"
#include "foundation/connection_history.h"
#include "foundation/process_state.h"
#include "foundation/settings.h"
#include "host/session_auth.h"
#include "host/temporary_access_code.h"
#include "platform/clock.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "protocol/call_roster_message.h"
#include "protocol/notice_messages.h"
#include "protocol/session_channel_io.h"
#include "protocol/tile_frame_writer.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/stalled_link.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "viewer/viewer_service.h"

namespace velmor {
namespace {

using prompts::ConsentAnswer;
using Phase = test::RecordingViewerObserver::Phase;
using StatusLine = test::RecordingViewerObserver::StatusLine;

constexpr uint32_t kConnectionPictureWidth = 96;
constexpr uint32_t kConnectionPictureHeight = 64;

// The host's screen: a pattern no tile of which repeats another.
std::vector<uint8_t> HostPicture() {
    std::vector<uint8_t> pixels(size_t{kConnectionPictureWidth} * kConnectionPictureHeight * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7 + i / 383);
    return pixels;
}

// Sends the host's screen as one key tile frame numbered `sequence`.
void SendHostPicture(SecureChannel& channel, uint32_t sequence) {
    FrameHeader frame;
    frame.width = kConnectionPictureWidth;
    frame.height = kConnectionPictureHeight;
    frame.frameSequence = sequence;
    frame.keyframe = 1;
    frame.generation = 1;
    std::vector<uint8_t> wire;
    if (!FinishTileFrame(frame, HostPicture(), wire))
        return;
    const auto header = SerializeFrameHeader(frame);
    channel.SendAll(header.data(), header.size());
    channel.SendAll(wire.data(), wire.size());
}

// What the host end saw of one session.
struct HostView {
    sessionauth::Decision decision;
    std::vector<uint32_t> controlCodes;  // input packets after admission, in order
    std::vector<uint64_t> frameAcks;
};

// The real host's side of the opening exchange on the second socket; once it admits the
// viewer it reads the announcements, sends one tile frame and ends the session with
// the quitting notice (after `beforeEnding`), then reads what else the viewer sends
// until it closes.
HostView ServeAsHost(sessionauth::Admission admission, int socket, const std::string& peer,
                     const std::function<void()>& beforeEnding = {}) {
    HostView view;
    SecureChannel channel;
    if (!channel.Handshake(socket, false, "DirectLanHost"))
        return view;
    view.decision =
        sessionauth::AuthorizeInbound(admission, socket, channel, "DirectLanHost", peer);
    if (view.decision.accepted) {
        SessionStreamReader reader(StreamReaderRole::kHost, ChannelReadExactly(channel));
        for (int i = 0; i < 7; ++i) {
            auto message = reader.ReadNext();
            if (!message)
                break;
            if (auto* packet = std::get_if<InputPacket>(&message->header))
                view.controlCodes.push_back(packet->msg);
        }
        const auto notice = EncodeNotice(NoticeCode::SessionEnding, kSessionEndingHostQuitting);
        SendHostPicture(channel, 41);
        auto ack = reader.ReadNext();
        if (ack) {
            if (auto* packet = std::get_if<InputPacket>(&ack->header))
                view.frameAcks.push_back(packet->pointerOrValue);
        }
        if (beforeEnding)
            beforeEnding();
        channel.SendAll(notice.data(), notice.size());
    }
    ::shutdown(socket, SHUT_RDWR);
    return view;
}

class ViewerConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        present_ = [this](const uint8_t* pixels, uint32_t width, uint32_t height) {
            std::lock_guard lock(pictureMutex_);
            presented_.assign(pixels, pixels + size_t{width} * height * 4);
            presentedWidth_ = width;
            return true;
        };
    }

    // One session under way: the viewer's thread against a host's on a loopback TCP pair.
    struct Running {
        test::SocketPair sockets = test::SocketPair::LoopbackTcp();
        std::shared_ptr<ViewerSession> session = std::make_shared<ViewerSession>();
        std::atomic<bool> viewerDone{false};
        HostView view;
        std::thread viewer;
        std::thread host;
    };

    void Start(Running& running, const std::function<HostView(int)>& host) {
        ViewerSession& session = *running.session;
        session.id = viewer_.Sessions().NextSessionId();
        session.target = "127.0.0.1";
        session.outcome = outcome_;
        session.hostSilenceLimit = hostSilenceLimit_;
        session.meeting = meeting_;
        session.socket = ::dup(running.sockets.First());
        // Another dial has started meanwhile: its target must not be recorded for this one.
        viewer_.Sessions().SetPendingConnectTarget("555 555 555");
        running.viewer = std::thread([this, &running] {
            RunViewerReceiveLoop(viewer_, running.session, "127.0.0.1", present_, sinks_);
            viewerEndedAtMs_ = platform::SteadyNowMs();
            running.viewerDone = true;
        });
        running.host =
            std::thread([&running, host] { running.view = host(running.sockets.Second()); });
    }

    // Waits for the session's end; this thread acts as the interface thread meanwhile.
    HostView Finish(Running& running) {
        EXPECT_TRUE(test::WaitUntilPumping([&] { return running.viewerDone.load(); },
                                           test::kHangLimit, std::chrono::milliseconds(1)))
            << "the viewer's thread did not end";
        running.viewer.join();
        running.host.join();
        platform::PumpMainQueue();
        EXPECT_EQ(running.session->socket, -1) << "every way out closes the socket";
        return running.view;
    }

    // The viewer's thread against `host` on a loopback TCP pair. This thread acts as the
    // interface thread: it runs the main queue, where the password window answers.
    HostView Connect(const std::function<HostView(int)>& host) {
        Running running;
        Start(running, host);
        return Finish(running);
    }

    void WaitUntilPresented(const std::vector<uint8_t>& picture) {
        test::WaitUntil(
            [&] {
                std::lock_guard lock(pictureMutex_);
                return presented_ == picture;
            },
            test::kHangLimit, std::chrono::milliseconds(1));
    }

    // A host that admits the viewer, says what `talk` sends, and then nothing more: it
    // reads the viewer's reports until the viewer gives up on it.
    HostView ServeThenFallSilent(int socket, const std::function<void(SecureChannel&)>& talk) {
        HostView view;
        SecureChannel channel;
        if (!channel.Handshake(socket, false, "viewer 127.0.0.1"))
            return view;
        view.decision = sessionauth::AuthorizeInbound(HostAdmission(), socket, channel,
                                                      "viewer 127.0.0.1", "127.0.0.1 quiet");
        if (!view.decision.accepted)
            return view;
        talk(channel);
        const ReadExactly read = ChannelReadExactly(channel);
        uint8_t byte = 0;
        while (read(std::span<uint8_t>(&byte, 1))) {
        }
        return view;
    }

    test::TempHome home_;
    ConnectionHistory::Outcome outcome_ = ConnectionHistory::Outcome::Relay;
    std::chrono::milliseconds hostSilenceLimit_{15000};
    // When the viewer's receive loop of the last Connect returned.
    int64_t viewerEndedAtMs_ = 0;
    bool meeting_ = false;
    std::shared_ptr<prompts::ScriptedPromptWindows> windows_ =
        std::make_shared<prompts::ScriptedPromptWindows>();
    ViewerCompositor::PresentSink present_;
    ViewerMessageSinks sinks_;
    // Both sides' activity lines: the test's machine is the host as well as the viewer.
    test::RecordingActivity recorded_;
    std::vector<std::string>& activity_ = recorded_.lines;
    test::RecordingViewerObserver reports_;
    std::vector<Phase>& phases_ = reports_.phases;
    std::vector<StatusLine>& statusLines_ = reports_.statusLines;
    media::CallService calls_;
    ClipboardSync clipboard_;
    ViewerService viewer_{reports_, calls_, clipboard_, recorded_.journal,
                          std::make_shared<prompts::LocalPrompts>(windows_)};
    // The host's side judges secrets against these.
    sessionauth::TemporaryAccessCode accessCode_;
    sessionauth::PeerLockout lockout_;
    sessionauth::KnownDevices knownDevices_{""};
    sessionauth::AdmissionShared admissionShared_;
    sessionauth::Admission HostAdmission() {
        return {accessCode_, lockout_, knownDevices_, admissionShared_, recorded_.journal};
    }
    std::mutex pictureMutex_;
    std::vector<uint8_t> presented_;
    uint32_t presentedWidth_ = 0;
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ViewerConnectionTest, AccessCodeAdmitsAndTheSessionRunsUntilTheHostQuits) {
    EXPECT_TRUE(settings::SetDisplayName("Front desk"));
    EXPECT_TRUE(settings::SetOrganization("Harbour Office"));
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    // The session lasts 2.9 s on the clock, which the history keeps as whole seconds.
    const HostView host = Connect([&](int socket) {
        return ServeAsHost(HostAdmission(), socket, "127.0.0.1 admitted", [&] {
            // The presenter shows the frame on its own beat, after the acknowledgement.
            WaitUntilPresented(HostPicture());
            clock.AdvanceMs(2900);
        });
    });

    EXPECT_TRUE(host.decision.accepted);
    EXPECT_TRUE(host.decision.identityGiven);
    EXPECT_EQ(host.decision.callerName, "Front desk");
    EXPECT_EQ(host.decision.organisation, "Harbour Office");
    const std::vector<uint32_t> announced = {1236, 1237, 1253, 1246, 1224, 1238, 1239};
    EXPECT_EQ(host.controlCodes, announced);
    {
        std::lock_guard lock(pictureMutex_);
        EXPECT_EQ(presentedWidth_, kConnectionPictureWidth);
        EXPECT_TRUE(presented_ == HostPicture()) << "the host's screen, pixel for pixel";
    }
    EXPECT_EQ(host.frameAcks, (std::vector<uint64_t>{41}));

    const std::vector<Phase> expected = {
        {3, ""}, {4, ""}, {4, "That PC needs its access code or password."}, {5, ""}};
    EXPECT_EQ(phases_, expected);
    ASSERT_EQ(windows_->Windows().size(), 1u);
    EXPECT_EQ(windows_->Windows()[0].password.title, "Velmor Remote - password required");
    // The person holds the host's access code or its unattended password; the window
    // names both.
    EXPECT_EQ(windows_->Windows()[0].password.message,
              "This computer is protected. Enter its access code or unattended password:");
    EXPECT_TRUE(Has(activity_, "[+] Connection accepted! Opening the session tab..."));
    EXPECT_EQ(activity_.back(),
              "[-] The remote PC closed Velmor Remote. Session closed by remote.");
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty());
    // The status line ends saying how the session ended, not that it still streams.
    EXPECT_EQ(statusLines_,
              (std::vector<StatusLine>{
                  {"Connected to 127.0.0.1! Remote Desktop streaming active.", false, true},
                  {"127.0.0.1 closed Velmor Remote.", true, false}}));

    const auto history = viewer_.History().Snapshot();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history[0].target, L"127.0.0.1");
    EXPECT_EQ(history[0].outcome, ConnectionHistory::Outcome::Relay);
    EXPECT_EQ(history[0].seconds, 2u);
    EXPECT_EQ(history[0].ending, ConnectionHistory::Ending::Ended);
}

// Two sessions to one host that overlap, the older ending first (267 s, then the newer
// 187 s): each History line holds its own session's length.
TEST_F(ViewerConnectionTest, OverlappingSessionsToOneHostEachKeepTheirOwnLength) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    hostSilenceLimit_ = std::chrono::hours(1);  // the clock's jumps are no silence
    std::atomic<bool> streaming[2] = {false, false};
    std::atomic<bool> release[2] = {false, false};
    const auto hostFor = [&](int which) {
        return [&, which](int socket) {
            return ServeAsHost(HostAdmission(), socket, "127.0.0.1 overlap", [&, which] {
                streaming[which] = true;
                EXPECT_TRUE(
                    test::WaitUntil([&] { return release[which].load(); }, test::kHangLimit));
            });
        };
    };
    Running older;
    Running newer;
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    Start(older, hostFor(0));
    ASSERT_TRUE(test::WaitUntilPumping([&] { return streaming[0].load(); }, test::kHangLimit,
                                       std::chrono::milliseconds(1)));
    clock.AdvanceMs(100'000);
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    Start(newer, hostFor(1));
    ASSERT_TRUE(test::WaitUntilPumping([&] { return streaming[1].load(); }, test::kHangLimit,
                                       std::chrono::milliseconds(1)));
    clock.AdvanceMs(167'000);
    release[0] = true;
    EXPECT_TRUE(Finish(older).decision.accepted);
    clock.AdvanceMs(20'000);
    release[1] = true;
    EXPECT_TRUE(Finish(newer).decision.accepted);

    const auto history = viewer_.History().Snapshot();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].seconds, 187u) << "the newer session's line";
    EXPECT_EQ(history[1].seconds, 267u) << "the older session's line";
}

// This computer stopped (a suspended machine, a stopped process) for ten minutes 11 s
// into a session, and the host ended it meanwhile: History keeps the 11 s it ran, not
// the ten minutes it did not. (A real sleep does not move the steady clock at all.)
TEST_F(ViewerConnectionTest, ASessionsLengthLeavesOutTheTimeThisComputerDidNotRun) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    const HostView host = Connect([&](int socket) {
        return ServeAsHost(HostAdmission(), socket, "127.0.0.1 suspended", [&] {
            for (int second = 0; second < 11; ++second) {
                ASSERT_TRUE(clock.WaitForSleepers(1));
                clock.AdvanceMs(1'000);
            }
            ASSERT_TRUE(clock.WaitForSleepers(1));
            clock.AdvanceMs(600'000);
            EXPECT_TRUE(test::WaitUntil(
                [&] {
                    const auto sessions = viewer_.Sessions().Snapshot();
                    return !sessions.empty() && sessions[0]->ownStallMs.load() >= 590'000;
                },
                test::kHangLimit));
        });
    });
    ASSERT_TRUE(host.decision.accepted);
    const auto history = viewer_.History().Snapshot();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_GE(history[0].seconds, 11u);
    EXPECT_LE(history[0].seconds, 12u) << "the stop counted as part of the session";
}

// A host that goes quiet without closing (a dead link, a frozen machine) ends the
// session once nothing arrived for the limit; keep-alives within it keep it going.
TEST_F(ViewerConnectionTest, AHostSilentPastTheLimitEndsTheSessionAsLost) {
    hostSilenceLimit_ = std::chrono::milliseconds(1000);
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    // When the host had last said something: its admission, then each keep-alive.
    std::vector<int64_t> saidAtMs;
    const HostView host = Connect([&](int socket) {
        return ServeThenFallSilent(socket, [&](SecureChannel& channel) {
            saidAtMs.push_back(platform::SteadyNowMs());
            const auto keep = EncodeKeepAlive();
            for (int i = 0; i < 12; ++i) {  // 2.4 s of keep-alives, well past the limit
                channel.SendAll(keep.data(), keep.size());
                saidAtMs.push_back(platform::SteadyNowMs());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    });
    ASSERT_TRUE(host.decision.accepted);
    // Counted from the last word before the end: a machine too busy to run this thread
    // for the limit rightly ends the session early, and what it says later is not what
    // the viewer went without.
    const auto lastBeforeEnd = std::find_if(saidAtMs.rbegin(), saidAtMs.rend(),
                                            [&](int64_t at) { return at < viewerEndedAtMs_; });
    ASSERT_NE(lastBeforeEnd, saidAtMs.rend()) << "ended before the host was heard";
    EXPECT_GE(viewerEndedAtMs_ - *lastBeforeEnd, 1000) << "ended within the limit";
    EXPECT_EQ(activity_.back(),
              "[!] Connection to 127.0.0.1 lost - nothing arrived from it for 1 s.");
    ASSERT_FALSE(statusLines_.empty());
    EXPECT_EQ(statusLines_.back(), (StatusLine{"Connection to 127.0.0.1 lost.", true, false}));
    const auto history = viewer_.History().Snapshot();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history[0].ending, ConnectionHistory::Ending::Lost) << "History says it was lost";
}

// The roster a call's host sends its guest (id 1), naming `presenter`.
std::vector<uint8_t> RosterNaming(uint16_t presenter) {
    std::array<CallRosterEntry, 2> entries;
    entries[0].participantId = 0;
    entries[0].SetName("Host");
    entries[1].participantId = 1;
    entries[1].SetName("Guest");
    return *EncodeCallRoster(1, presenter, entries);
}

// A meeting's host that does not present sends nothing it must: its guest's silence rule
// waits until the roster says the host presents, and counts from then. Any other session
// with a call keeps the rule whoever presents.
TEST_F(ViewerConnectionTest, AMeetingHostThatDoesNotPresentMayStaySilentPastTheLimit) {
    hostSilenceLimit_ = std::chrono::milliseconds(1000);
    // Long enough past the limit that a rule still in force would have ended the session.
    const auto quietFor = 3 * hostSilenceLimit_;
    for (const bool meeting : {true, false}) {
        SCOPED_TRACE(meeting ? "meeting" : "session with a call");
        meeting_ = meeting;
        activity_.clear();
        windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
        std::atomic<int64_t> presentedAtMs{0};
        const HostView host = Connect([&](int socket) {
            return ServeThenFallSilent(socket, [&](SecureChannel& channel) {
                const auto nobody = RosterNaming(kNoParticipant);
                channel.SendAll(nobody.data(), nobody.size());
                if (meeting) {
                    std::this_thread::sleep_for(quietFor);  // the silence under test
                    const auto presenting = RosterNaming(0);
                    presentedAtMs = platform::SteadyNowMs();
                    channel.SendAll(presenting.data(), presenting.size());
                }
            });
        });
        ASSERT_TRUE(host.decision.accepted);
        EXPECT_EQ(activity_.back(),
                  "[!] Connection to 127.0.0.1 lost - nothing arrived from it for 1 s.");
        if (meeting) {
            EXPECT_GE(platform::SteadyNowMs() - presentedAtMs.load(), 1000)
                << "the silence counts from the roster that says the host presents";
        }
        // The History row leads back to what the session was.
        const auto history = viewer_.History().Snapshot();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history[0].purpose, meeting ? ConnectionHistory::Purpose::Meeting
                                              : ConnectionHistory::Purpose::RemoteControl);
    }
}

// The card and the status line both say why, where the status line still showed the
// dial's last step.
TEST_F(ViewerConnectionTest, WrongCodesAndThenTheLockoutReachTheConnectCardAndStatusLine) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::string peer = "127.0.0.1 guessing";
    for (int64_t delay : {100, 200, 400, 800, 1000}) {
        phases_.clear();
        statusLines_.clear();
        windows_->ScriptAnswer(ConsentAnswer::kAllow, "000000x");
        const HostView host =
            Connect([&](int socket) { return ServeAsHost(HostAdmission(), socket, peer); });
        EXPECT_FALSE(host.decision.accepted);
        EXPECT_EQ(phases_.back(), Phase(6, "Wrong access code or password for that PC."));
        EXPECT_EQ(
            statusLines_,
            (std::vector<StatusLine>{{"Wrong access code or password for that PC.", true, false}}));
        clock.AdvanceMs(delay);
    }
    EXPECT_TRUE(Has(activity_, "[!] Wrong access code or password for that PC."));

    // Locked out for 30 s after the fifth, one of which has passed: even the right code
    // is not judged, and the viewer is told so and for about how long.
    phases_.clear();
    statusLines_.clear();
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    const HostView host =
        Connect([&](int socket) { return ServeAsHost(HostAdmission(), socket, peer); });
    EXPECT_FALSE(host.decision.accepted);
    const std::string told = "Too many wrong passwords were tried there - try again in about 30 s.";
    EXPECT_EQ(phases_.back(), Phase(6, told));
    EXPECT_TRUE(Has(activity_,
                    "[!] That PC takes no password for now: too many wrong ones were tried there. "
                    "Try again in about 30 s."));
    EXPECT_TRUE(viewer_.Sessions().Snapshot().empty()) << "a refused session never registers";
    EXPECT_TRUE(viewer_.History().Snapshot().empty())
        << "refusals are the dialler's to record, never the session's";
    EXPECT_EQ(statusLines_, (std::vector<StatusLine>{{told, true, false}}));
}

// Others' wrong guesses spent the host's guessing budget: a person with the right code
// is turned away unjudged, and told why and for about how long, not that they declined.
TEST_F(ViewerConnectionTest, TheRightCodeWhileOthersSpentTheGuessingBudgetIsToldToWait) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    for (int i = 0; i < sessionauth::kFirstTryLane.store + sessionauth::kSharedGuessBudget.store;
         ++i) {
        const std::string guesser = "10.9.0." + std::to_string(i);
        if (lockout_.BeginAttempt(guesser) == sessionauth::AttemptGate::kAllowed)
            lockout_.NoteAttemptResult(guesser, false);
    }
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    const HostView host = Connect(
        [&](int socket) { return ServeAsHost(HostAdmission(), socket, "127.0.0.1 owner"); });
    EXPECT_FALSE(host.decision.accepted);
    // The first-try lane has room again after 100 s.
    const std::string told =
        "Too many wrong passwords were tried there - try again in about 2 min.";
    EXPECT_EQ(phases_.back(), Phase(6, told));
    EXPECT_EQ(statusLines_, (std::vector<StatusLine>{{told, true, false}}));
    EXPECT_FALSE(Has(activity_, "[!] The remote PC refused the connection."));
}

TEST_F(ViewerConnectionTest, CancelledPromptSendsNoAnswer) {
    windows_->ScriptAnswer(ConsentAnswer::kDecline);
    const HostView host = Connect([this](int socket) {
        return ServeAsHost(HostAdmission(), socket, "127.0.0.1 cancelling");
    });
    EXPECT_FALSE(host.decision.accepted);
    EXPECT_EQ(host.decision.reason, RefusalReason::kNone) << "the host got no secret";
    EXPECT_EQ(phases_.back(), Phase(6, "No password entered."));
    EXPECT_TRUE(Has(activity_, "[!] Cancelled - no password entered."));
}

TEST_F(ViewerConnectionTest, FailedHandshakeOrMissingChallengeEndsOnTheCard) {
    // Through the relay, nobody answering means the other machine never joined it.
    Connect([](int socket) {
        ::shutdown(socket, SHUT_RDWR);
        return HostView{};
    });
    EXPECT_EQ(phases_.back(), Phase(6,
                                    "The other machine never joined through the relay server. It "
                                    "may be offline, or unable to reach the relay server itself."));
    EXPECT_TRUE(Has(activity_, "[!] Encrypted handshake failed with 127.0.0.1"));

    outcome_ = ConnectionHistory::Outcome::Lan;
    Connect([](int socket) {
        ::shutdown(socket, SHUT_RDWR);
        return HostView{};
    });
    EXPECT_EQ(phases_.back(), Phase(6, "The secure handshake failed."));

    Connect([](int socket) {
        SecureChannel channel;
        if (channel.Handshake(socket, false, "DirectLanHost")) {
            const auto keep = EncodeKeepAlive();
            channel.SendAll(keep.data(), keep.size());
            ::shutdown(socket, SHUT_WR);
            uint8_t byte;
            channel.RecvAll(&byte, 1);
        }
        return HostView{};
    });
    EXPECT_EQ(phases_.back(), Phase(6, "The other machine did not ask for authorisation."));
}

// The tab closes while the clipboard watcher pushes to a host that stopped reading: the
// session ends within its closing flush, not when the waiting chunk's send deadline
// runs out.
TEST_F(ViewerConnectionTest, ClosingTheTabEndsAClipboardPushTheHostStoppedReading) {
    auto clipboard = std::make_shared<platform::MemoryClipboard>();
    test::TempDir received;
    ClipboardSync sync{[clipboard] { return clipboard; }, [&] { return received.Path(); }};
    sinks_.clipboardSync = &sync;
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    std::optional<std::chrono::steady_clock::duration> closing;
    Connect([&](int socket) {
        HostView view;
        SecureChannel channel;
        if (!channel.Handshake(socket, false, "DirectLanHost"))
            return view;
        view.decision = sessionauth::AuthorizeInbound(HostAdmission(), socket, channel,
                                                      "DirectLanHost", "127.0.0.1");
        if (!view.decision.accepted)
            return view;
        // More than the socket buffers of both ends hold; this end reads nothing more,
        // and keeps the viewer from taking it for gone. The copy is made again until the
        // push comes: a copy from before the watcher began is not pushed.
        const std::string copied(size_t{8} << 20, 'x');
        const auto keepAlive = EncodeKeepAlive();
        int unread = 0;
        auto copiedAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                channel.SendAll(keepAlive.data(), keepAlive.size());
                if (unread < 16384 &&
                    std::chrono::steady_clock::now() - copiedAt > std::chrono::seconds(1)) {
                    clipboard->WriteText(copied);
                    copiedAt = std::chrono::steady_clock::now();
                }
                if (::ioctl(socket, FIONREAD, &unread) != 0)
                    return false;
                // Stalled: chunks of the push came, and the next one waits for this end.
                const auto sessions = viewer_.Sessions().Snapshot();
                return unread >= 2 * 16384 && sessions.size() == 1 &&
                       test::SendBlockedOnPeer(sessions.front()->socket);
            },
            test::kHangLimit));
        const auto sessions = viewer_.Sessions().Snapshot();
        if (sessions.size() != 1)
            return view;
        const auto start = std::chrono::steady_clock::now();
        sessions.front()->Close();
        if (test::WaitUntil([&] { return sessions.front()->socket == -1; }, test::kHangLimit))
            closing = std::chrono::steady_clock::now() - start;
        return view;
    });
    ASSERT_TRUE(closing.has_value()) << "the session never ended";
    // The bound only says the end did not wait for the stalled chunk's deadline, which
    // began shortly before the stall was seen: a close that waited for it takes most of
    // the deadline, one that did not well under a second.
    EXPECT_LT(*closing, SessionSender::kSendDeadline / 2);
}

// A copy a scripted host read whole: its text, and whether it came as owed from before.
struct ArrivedCopy {
    std::string text;
    bool owed = false;

    bool operator==(const ArrivedCopy&) const = default;
};

void PrintTo(const ArrivedCopy& copy, std::ostream* out) {
    *out << '"' << copy.text << '"' << (copy.owed ? " (owed)" : "");
}

// A host's end of a session for the clipboard's tests, on the host's thread: it admits
// the viewer, says that it keeps the clipboard through a cut (as this application's host
// does) or not (as a host built to the protocol's first form), then its build, as every
// host does as its clipboard push starts, and one picture. Its reads give up after the
// hang limit.
class ClipboardHostEnd {
  public:
    ClipboardHostEnd(int socket, sessionauth::Admission admission, bool keepsThroughCut)
        : socket_(socket) {
        const timeval limit{std::chrono::seconds(test::kHangLimit).count(), 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        if (!channel_.Handshake(socket, false, "DirectLanHost") ||
            !sessionauth::AuthorizeInbound(admission, socket, channel_, "DirectLanHost",
                                           "127.0.0.1")
                 .accepted)
            return;
        admitted_ = true;
        if (keepsThroughCut)
            Notice(NoticeCode::ClipboardCatchUp, 0);
        Notice(NoticeCode::HostBuild, kBuildNumber);
        SendHostPicture(channel_, 1);
    }

    // Reads until the viewer acknowledged the picture: its session, and with it its
    // clipboard watcher, runs, and it read the build.
    bool Acknowledged() {
        return admitted_ && ReadUntil([](const SessionMessage& message) {
                   const auto* packet = std::get_if<InputPacket>(&message.header);
                   return packet != nullptr && packet->Is(InputControlCode::FrameAck);
               });
    }
    // Reads until a copy of `text` came; false when the stream ended first.
    bool ReadCopiesUntil(const std::string& text) {
        return ReadUntil(
            [&](const SessionMessage&) { return !copies_.empty() && copies_.back().text == text; });
    }
    const std::vector<ArrivedCopy>& Copies() const { return copies_; }
    // Waits (bounded) until at least `bytes` from the viewer wait unread.
    bool Unread(int bytes) const {
        return test::WaitUntil(
            [&] {
                int unread = 0;
                return ::ioctl(socket_, FIONREAD, &unread) == 0 && unread >= bytes;
            },
            test::kHangLimit);
    }
    // Goes without a word, as a host whose link died: to the viewer, a cut.
    void Vanish() { ::shutdown(socket_, SHUT_RDWR); }
    // The person at the host ends the session.
    void End() {
        Notice(NoticeCode::SessionEnding, kSessionEndingEndedAtHost);
        ::shutdown(socket_, SHUT_RDWR);
    }

  private:
    void Notice(NoticeCode code, uint32_t value) {
        const auto notice = EncodeNotice(code, value);
        channel_.SendAll(notice.data(), notice.size());
    }
    bool ReadUntil(const std::function<bool(const SessionMessage&)>& done) {
        while (auto message = reader_.ReadNext()) {
            if (message->verdict == MessageVerdict::kEndSession)
                return false;
            if (const auto* chunk = std::get_if<ClipboardChunkHeader>(&message->header)) {
                copies_.push_back({std::string(message->payload.begin(), message->payload.end()),
                                   chunk->CatchUp()});
            }
            if (done(*message))
                return true;
        }
        return false;
    }

    int socket_;
    SecureChannel channel_;
    SessionStreamReader reader_{StreamReaderRole::kHost, ChannelReadExactly(channel_)};
    bool admitted_ = false;
    std::vector<ArrivedCopy> copies_;
};

// When the viewer's copy was made, and whether the host says it keeps the clipboard
// through a cut.
struct CatchUpRow {
    const char* name;
    bool hostKeepsThroughCut;
    // Made while the session ran, and sent into it, but the host never read it; else made
    // after the session was cut.
    bool sentUnread;
    bool crosses;
};

void PrintTo(const CatchUpRow& row, std::ostream* out) {
    *out << row.name;
}

const CatchUpRow kCatchUpRows[] = {
    {"SentIntoALinkThatDied", true, true, true},
    {"MadeAfterTheHostWentWithoutAWord", true, false, true},
    // A host that does not know the mark would put the older copy over its own.
    {"MadeAfterAHostThatDoesNotSayItKeepsTheClipboardWent", false, false, false},
};

class ViewerClipboardCatchUpTest : public ViewerConnectionTest,
                                   public testing::WithParamInterface<CatchUpRow> {};

// The host goes without a word; the viewer dials it again. A copy of the viewer's that
// the host never read, or that was made after, comes first, marked as owed, to a host
// that says it keeps the clipboard through a cut; a host that does not gets none made
// before the session opened, only what is copied in it.
TEST_P(ViewerClipboardCatchUpTest, ACopyTheHostNeverHadCrossesAtTheNextSession) {
    const CatchUpRow& row = GetParam();
    auto clipboard = std::make_shared<platform::MemoryClipboard>();
    test::TempDir received;
    ClipboardSync sync{[clipboard] { return clipboard; }, [&] { return received.Path(); }};
    sinks_.clipboardSync = &sync;
    // Long enough that its bytes waiting unread at the host are no report of the viewer's.
    const std::string copied = std::string(row.name) + std::string(2000, '.');
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    Connect([&](int socket) {
        ClipboardHostEnd host(socket, HostAdmission(), row.hostKeepsThroughCut);
        if (host.Acknowledged() && row.sentUnread) {
            clipboard->WriteText(copied);
            EXPECT_TRUE(host.Unread(2000)) << "the copy was never sent";
        }
        host.Vanish();
        return HostView{};
    });
    if (!row.sentUnread)
        clipboard->WriteText(copied);

    const std::string inSession = "copied in the next session";
    std::vector<ArrivedCopy> copies;
    windows_->ScriptAnswer(ConsentAnswer::kAllow, accessCode_.Current());
    Connect([&](int socket) {
        ClipboardHostEnd host(socket, HostAdmission(), row.hostKeepsThroughCut);
        if (host.Acknowledged() && (!row.crosses || host.ReadCopiesUntil(copied))) {
            clipboard->WriteText(inSession);
            host.ReadCopiesUntil(inSession);
        }
        copies = host.Copies();
        host.End();
        return HostView{};
    });
    std::vector<ArrivedCopy> expected;
    if (row.crosses)
        expected.push_back({copied, true});
    expected.push_back({inSession, false});
    EXPECT_EQ(copies, expected);
}

INSTANTIATE_TEST_SUITE_P(EachCopy, ViewerClipboardCatchUpTest, testing::ValuesIn(kCatchUpRows),
                         [](const testing::TestParamInfo<CatchUpRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmor
