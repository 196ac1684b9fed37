#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "host/peer_lockout.h"
#include "host/session_auth.h"
#include "host/temporary_access_code.h"
#include "host/unattended_password.h"
#include "platform/clock.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/host/auth_test_environment.h"
#include "tests/host/scripted_viewer.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"

namespace velmor::sessionauth {
namespace {

using namespace std::chrono_literals;
using test::Concat;
using test::IdentityBytes;
using test::ResponseBytes;
using test::ScriptedViewer;
using test::ViewerOutcome;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The code as a whole number in the text, not as part of a longer one (a thread id).
bool ContainsCode(const std::string& text, const std::string& code) {
    return std::regex_search(text, std::regex("(^|[^0-9])" + code + "([^0-9]|$)"));
}

// Each test's host starts as a fresh process would: a new code, no guessing on record.
class SessionAuthTest : public test::AuthTestEnvironment {
  protected:
    // One complete exchange with a viewer that sends `answer` after the challenge.
    std::pair<Decision, ViewerOutcome> Exchange(const std::vector<uint8_t>& answer,
                                                const std::string& peer) {
        ScriptedViewer viewer(answer);
        Decision decision =
            viewer.Authorize({accessCode_, lockout_, shared_, activity_.journal}, peer);
        return {decision, viewer.Finish()};
    }

    // The verdict reason a peer gets for a wrong secret, or nullopt when it gets none.
    std::optional<RefusalReason> TryWrongSecret(const std::string& peer) {
        const auto [decision, seen] = Exchange(ResponseBytes("000000x"), peer);
        if (!seen.verdict) {
            EXPECT_EQ(decision.reason, RefusalReason::kLockedOut);
            return std::nullopt;
        }
        return seen.verdict->reason;
    }

    TemporaryAccessCode accessCode_;
    PeerLockout lockout_;
    AdmissionShared shared_;
    test::RecordingActivity activity_;
};

TEST_F(SessionAuthTest, AccessCodeAdmitsOneViewerAndIsNeverLogged) {
    const std::string code = accessCode_.Current();
    ASSERT_EQ(code.size(), 6u);
    ASSERT_GE(std::stoi(code), 100000);
    const std::string typed = code.substr(0, 3) + "-" + code.substr(3) + " ";

    const auto [decision, seen] = Exchange(ResponseBytes(typed), "10.0.0.7");
    ASSERT_TRUE(seen.challenge);
    EXPECT_EQ(seen.challenge->mode, 1);
    EXPECT_EQ(seen.challenge->featureBits, 0x0F);
    EXPECT_EQ(seen.challenge->reserved, 2);
    EXPECT_EQ(seen.challenge->hostBuild, 520u);
    ASSERT_TRUE(seen.verdict);
    EXPECT_TRUE(seen.verdict->accepted);
    EXPECT_EQ(seen.verdict->reason, RefusalReason::kNone);
    EXPECT_FALSE(seen.verdict->viewOnly);
    EXPECT_TRUE(decision.accepted);
    EXPECT_FALSE(decision.identityGiven);

    const std::string next = accessCode_.Current();
    EXPECT_NE(next, code);
    const auto [again, seenAgain] = Exchange(ResponseBytes(typed), "10.0.0.7");
    EXPECT_FALSE(again.accepted);
    ASSERT_TRUE(seenAgain.verdict);
    EXPECT_EQ(seenAgain.verdict->reason, RefusalReason::kWrongSecret);

    accessCode_.Regenerate();
    const std::string third = accessCode_.Current();
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "DirectLanHost: authorising 10.0.0.7 in password/access-code mode."));
    EXPECT_TRUE(Contains(log, "DirectLanHost: accepted by temporary access code."));
    EXPECT_TRUE(Contains(log, "DirectLanHost: refused - wrong access code."));
    EXPECT_TRUE(Contains(log, "[AUTH] New temporary access code generated."));
    for (const std::string& secret : {code, next, third}) {
        EXPECT_FALSE(ContainsCode(log, secret)) << "the log shows an access code";
    }
}

TEST_F(SessionAuthTest, AccessCodeMatchesOnlyItsDigitsWithBlanksAndDashes) {
    const std::string code = accessCode_.Current();
    const struct {
        std::string typed;
        bool matches;
    } cases[] = {
        {code, true},
        {" " + code.substr(0, 3) + " " + code.substr(3) + "\r\n", true},
        {"-" + code + "\t-", true},
        {code.substr(0, 5), false},
        {code + "0", false},
        {"", false},
        {" - \n", false},
        {code.substr(0, 5) + "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accessCode_.Verify(c.typed), c.matches) << "'" << c.typed << "'";
    }
    EXPECT_EQ(accessCode_.Current(), code);
}

TEST_F(SessionAuthTest, UnattendedPasswordAdmitsAndWrongOneIsRefused) {
    ASSERT_TRUE(SetUnattendedPassword("blue heron 42"));

    const auto [admitted, seen] = Exchange(ResponseBytes("blue heron 42"), "192.168.1.20");
    EXPECT_TRUE(admitted.accepted);
    ASSERT_TRUE(seen.verdict);
    EXPECT_TRUE(seen.verdict->accepted);

    const auto [refused, seenRefused] = Exchange(ResponseBytes("blue heron 43"), "192.168.1.21");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, RefusalReason::kWrongSecret);
    ASSERT_TRUE(seenRefused.verdict);
    EXPECT_FALSE(seenRefused.verdict->accepted);
    EXPECT_EQ(seenRefused.verdict->reason, RefusalReason::kWrongSecret);

    // The access code still works beside the password.
    const auto [byCode, seenByCode] = Exchange(ResponseBytes(accessCode_.Current()), "x");
    EXPECT_TRUE(byCode.accepted);

    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "DirectLanHost: accepted by unattended password."));
    EXPECT_TRUE(
        Contains(log, "DirectLanHost: refused - wrong unattended password or access code."));
    EXPECT_FALSE(Contains(log, "blue heron"));
}

TEST_F(SessionAuthTest, MalformedOpeningsEndWithoutVerdict) {
    const std::string code = accessCode_.Current();
    std::vector<uint8_t> unknownMagic = ResponseBytes(code);
    unknownMagic[0] = 'X';
    std::vector<uint8_t> tooLongSecret{'A', 'U', 'T', 'H', 0x01, 0x01, 0, 0};
    tooLongSecret.resize(8 + 257, '1');
    // One byte more than the writer allows.
    std::vector<uint8_t> oversizedName{'I', 'D', 'N', 'T', 193, 0, 0, 0, 0, 0, 0, 0};
    oversizedName.resize(12 + 193, 'n');
    std::vector<uint8_t> truncatedSecret = ResponseBytes(code);
    truncatedSecret.resize(10);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* logLine;
        bool identityKept;
    } cases[] = {
        {"193-byte name before a correct code", Concat(oversizedName, ResponseBytes(code)), nullptr,
         false},
        {"unknown magic", unknownMagic, "malformed authorisation response - refusing.", false},
        {"secret of 257 bytes", tooLongSecret, "malformed authorisation response - refusing.",
         false},
        {"second identity record",
         Concat(Concat(IdentityBytes("Ann", "Org"), IdentityBytes("Ann", "Org")),
                ResponseBytes(code)),
         "malformed authorisation response - refusing.", true},
        {"truncated secret", truncatedSecret, nullptr, false},
    };

    for (const auto& c : cases) {
        const auto [decision, seen] = Exchange(c.bytes, "10.1.1.1");
        EXPECT_FALSE(seen.verdict) << c.what;
        EXPECT_FALSE(decision.accepted) << c.what;
        EXPECT_EQ(decision.reason, RefusalReason::kNone) << c.what;
        EXPECT_EQ(decision.identityGiven, c.identityKept) << c.what;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(Contains(LogText(), std::string("DirectLanHost: ") + c.logLine)) << c.what;
        }
    }
    EXPECT_EQ(accessCode_.Current(), code);
    EXPECT_TRUE(Contains(LogText(), "DirectLanHost: identity claims 193+0 bytes - refusing."));
}

TEST_F(SessionAuthTest, IdentityIsReportedAndItsControlCharactersNeverReachTheLog) {
    const std::string name = "Eve\n[2026-01-01] [info] forged line";
    const auto [decision, seen] =
        Exchange(Concat(IdentityBytes(name, "Acme\x1b[31m"), ResponseBytes(accessCode_.Current())),
                 "10.0.0.9");
    EXPECT_TRUE(decision.accepted);
    EXPECT_TRUE(decision.identityGiven);
    EXPECT_EQ(decision.callerName, name);
    EXPECT_EQ(decision.organisation, "Acme\x1b[31m");

    const auto [anonymous, seenAnonymous] =
        Exchange(Concat(IdentityBytes("", ""), ResponseBytes(accessCode_.Current())), "10.0.0.9");
    EXPECT_TRUE(anonymous.accepted);
    EXPECT_TRUE(anonymous.identityGiven);
    EXPECT_EQ(anonymous.callerName, "");

    const std::string log = LogText();
    EXPECT_TRUE(Contains(log,
                         "DirectLanHost: caller identifies as \"Eve[2026-01-01] [info] forged "
                         "line - Acme[31m\"."));
    EXPECT_TRUE(Contains(log, "DirectLanHost: caller identifies as \"\"."));
    EXPECT_FALSE(Contains(log, "\n[2026-01-01]"));
}

TEST_F(SessionAuthTest, EmptySecretCountsAsOneFailure) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const auto [decision, seen] = Exchange(ResponseBytes(""), "10.2.0.1");
    ASSERT_TRUE(seen.verdict);
    EXPECT_EQ(seen.verdict->reason, RefusalReason::kWrongSecret);
    // One failure: the next attempt must wait 100 ms.
    clock.AdvanceMs(99);
    EXPECT_EQ(TryWrongSecret("10.2.0.1"), std::nullopt);
    clock.AdvanceMs(1);
    EXPECT_EQ(TryWrongSecret("10.2.0.1"), RefusalReason::kWrongSecret);
}

TEST_F(SessionAuthTest, RepeatedFailuresLockThePeerOutAndTheLockEnds) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::string peer = "203.0.113.5 (via relay)";
    const int64_t delays[] = {100, 200, 400, 800};
    for (int64_t delay : delays) {
        EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
        clock.AdvanceMs(delay);
    }
    EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);  // the fifth failure

    // One second later: no verdict at all, and the 30-second wait does not restart.
    clock.AdvanceMs(1000);
    EXPECT_EQ(TryWrongSecret(peer), std::nullopt);
    // Other peers are not affected.
    EXPECT_EQ(TryWrongSecret("203.0.113.6"), RefusalReason::kWrongSecret);
    clock.AdvanceMs(28999);
    EXPECT_EQ(TryWrongSecret(peer), std::nullopt);
    clock.AdvanceMs(1);
    const auto [decision, seen] = Exchange(ResponseBytes(accessCode_.Current()), peer);
    EXPECT_TRUE(decision.accepted);
    EXPECT_TRUE(Contains(LogText(),
                         "DirectLanHost: refused - 203.0.113.5 (via relay) is locked "
                         "out after repeated failures."));
}

TEST_F(SessionAuthTest, SuccessResetsTheFailureCount) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::string peer = "10.3.0.1";
    for (int64_t delay : {100, 200, 400}) {
        EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
        clock.AdvanceMs(delay);
    }
    // The third failure's 400 ms have passed.
    const auto [decision, seen] = Exchange(ResponseBytes(accessCode_.Current()), peer);
    EXPECT_TRUE(decision.accepted);
    EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
    clock.AdvanceMs(100);
    EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
}

TEST_F(SessionAuthTest, SilentPeersArePurgedAfterHalfAnHour) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::string peer = "10.4.0.1";
    for (int i = 0; i < 6; ++i) {
        TryWrongSecret(peer);
        clock.AdvanceMs(30000);
    }
    clock.AdvanceMs(1800 * 1000);
    // Any peer's attempt purges the silent record; the peer then starts afresh.
    EXPECT_EQ(TryWrongSecret("10.4.0.2"), RefusalReason::kWrongSecret);
    EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
    clock.AdvanceMs(100);
    EXPECT_EQ(TryWrongSecret(peer), RefusalReason::kWrongSecret);
}

TEST_F(SessionAuthTest, ParallelAttemptsFromOnePeerGetOneTryBetweenDelays) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::string peer = "198.51.100.7";
    constexpr int kConnections = 8;
    std::vector<std::unique_ptr<ScriptedViewer>> viewers;
    for (int i = 0; i < kConnections; ++i) {
        viewers.push_back(std::make_unique<ScriptedViewer>(ResponseBytes("999999x")));
    }
    std::vector<Decision> decisions(kConnections);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kConnections; ++i) {
        hosts.emplace_back([&, i] {
            decisions[i] =
                viewers[i]->Authorize({accessCode_, lockout_, shared_, activity_.journal}, peer);
        });
    }
    for (auto& host : hosts) {
        host.join();
    }
    int verdicts = 0;
    int lockedOut = 0;
    for (int i = 0; i < kConnections; ++i) {
        verdicts += viewers[i]->Finish().verdict ? 1 : 0;
        lockedOut += decisions[i].reason == RefusalReason::kLockedOut ? 1 : 0;
    }
    EXPECT_EQ(verdicts, 1);
    EXPECT_EQ(lockedOut, kConnections - 1);
}

// Many addresses multiply the per-address rate, so every secret is judged out of a
// budget. Peers with no wrong secret on record have a lane of their own: once guessers
// have spent the shared budget, a person with the code at hand still gets in, and a
// guesser waits even with the right secret. A lane turned away from makes its peer a
// guesser. The person at the host hears once that its code is being guessed.
TEST_F(SessionAuthTest, FirstTriesHaveALaneThatGuessersCannotSpend) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::vector<std::string>& activity = activity_.lines;
    const int lane = kFirstTryLane.store;
    const int shared = kSharedGuessBudget.store;
    for (int i = 0; i < lane; ++i) {
        EXPECT_EQ(TryWrongSecret("10.7.0." + std::to_string(i)), RefusalReason::kWrongSecret);
    }
    EXPECT_TRUE(lockout_.SomeoneIsGuessing());
    const auto [early, seenEarly] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.1.1");
    EXPECT_FALSE(early.accepted) << "a burst of first tries spends the lane for a while";
    EXPECT_FALSE(seenEarly.verdict);

    clock.AdvanceNs(kFirstTryLane.refillNs);  // one first try more
    EXPECT_EQ(TryWrongSecret("10.7.0.0"), std::nullopt)
        << "the lane's wrong first tries were charged to the shared budget";
    EXPECT_EQ(TryWrongSecret("10.7.1.1"), std::nullopt) << "turned away from the lane before";
    EXPECT_TRUE(lockout_.LockedOut("10.7.1.1")) << "its connections wait for the shared budget";
    const auto [owner, seenOwner] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.2.1");
    EXPECT_TRUE(owner.accepted) << "a first try is judged while guessers wait";
    const auto [guesser, seenGuesser] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.0.1");
    EXPECT_FALSE(guesser.accepted);
    EXPECT_FALSE(seenGuesser.verdict);

    platform::PumpMainQueue();
    EXPECT_EQ(std::count(activity.begin(), activity.end(),
                         "[!] Someone is guessing this computer's access code; the new-code "
                         "button beside it replaces the code."),
              1);

    // Guessers that keep trying wait until the lane's wrong first tries are paid for at
    // the shared budget's rate; then they get one guess a minute.
    int waitedMinutes = 0;
    while (TryWrongSecret("10.7.0.2") == std::nullopt && waitedMinutes < 2 * lane) {
        EXPECT_EQ(TryWrongSecret("10.7.0.3"), std::nullopt);
        clock.AdvanceMs(60'000);
        ++waitedMinutes;
    }
    const int64_t laneRefillMinutes = kFirstTryLane.refillNs / kSharedGuessBudget.refillNs;
    EXPECT_NEAR(laneRefillMinutes + waitedMinutes, lane - shared + 1, 1);
    EXPECT_EQ(TryWrongSecret("10.7.0.3"), std::nullopt);
    clock.AdvanceMs(60'000);
    EXPECT_EQ(TryWrongSecret("10.7.0.3"), RefusalReason::kWrongSecret);
    EXPECT_TRUE(Contains(LogText(),
                         "DirectLanHost: refused - wrong secrets from all peers have spent the "
                         "guessing budget; new attempts wait."));
    clock.AdvanceMs(600'000);
    EXPECT_FALSE(lockout_.SomeoneIsGuessing()) << "ten quiet minutes end the warning";
}

// However slowly the guesses come, no code sees more than 50 of them: then it is
// replaced, which the activity pane says without the code.
TEST_F(SessionAuthTest, AccessCodeIsReplacedAfterFiftyWrongGuessesInAll) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::vector<std::string>& activity = activity_.lines;
    const std::string code = accessCode_.Current();
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(TryWrongSecret("10.8.0." + std::to_string(i)), RefusalReason::kWrongSecret);
        clock.AdvanceNs(kFirstTryLane.refillNs);  // first tries within the lane's rate
    }
    EXPECT_EQ(accessCode_.Current(), code);
    EXPECT_EQ(TryWrongSecret("10.8.0.49"), RefusalReason::kWrongSecret);
    const std::string renewed = accessCode_.Current();
    EXPECT_NE(renewed, code);
    platform::PumpMainQueue();
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back(),
              "[!] The temporary access code was replaced after 50 wrong guesses; share the new "
              "one with your caller.");
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "[APP-LOG] [!] The temporary access code was replaced"));
    EXPECT_FALSE(ContainsCode(log, renewed));
    EXPECT_FALSE(ContainsCode(log, code));

    // The count starts again: the new code survives the next 49.
    for (int i = 0; i < 49; ++i) {
        TryWrongSecret("10.8.1." + std::to_string(i));
        clock.AdvanceNs(kFirstTryLane.refillNs);
    }
    EXPECT_EQ(accessCode_.Current(), renewed);
}

// An attacker with a fresh address for every guess and others guessing from a fixed pool,
// all at full speed for a day: wrong secrets are judged at the shared budget's rate and
// no faster, beyond the stores' one burst, which is what the README's arithmetic takes:
// at least a year to a 50 % chance of guessing a code.
TEST(GuessBudgetTest, FreshAddressesGetNoMoreGuessesThanTheSharedBudget) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    PeerLockout lockout;
    constexpr int64_t kStepNs = 5LL * 1'000'000'000;
    constexpr int64_t kDayNs = 24LL * 3600 * 1'000'000'000;
    int judged = 0;
    int fresh = 0;
    const auto guess = [&](const std::string& peer) {
        if (lockout.BeginAttempt(peer) == AttemptGate::kAllowed) {
            ++judged;
            lockout.NoteAttemptResult(peer, false);
        }
    };
    for (int64_t elapsed = 0; elapsed < kDayNs; elapsed += kStepNs) {
        guess("10.9." + std::to_string(fresh / 250) + "." + std::to_string(fresh % 250));
        ++fresh;
        guess("10.10.0." + std::to_string(elapsed / kStepNs % 40));
        clock.AdvanceNs(kStepNs);
    }
    const double minutes = static_cast<double>(kDayNs) / 60e9;
    const int stores = kFirstTryLane.store + kSharedGuessBudget.store;
    EXPECT_LE(judged, minutes * 60e9 / kSharedGuessBudget.refillNs + stores);
    EXPECT_GE(judged, minutes * 60e9 / kSharedGuessBudget.refillNs - 1) << "the budget is used";
    const double perMinute = (judged - stores) / minutes;
    const double daysToEvenChance = std::log(2.0) * 900'000 / perMinute / (24 * 60);
    EXPECT_GE(daysToEvenChance, 365.0) << perMinute << " wrong secrets judged a minute";
}

TEST_F(SessionAuthTest, StalledOpeningExchangeEndsAfterItsLimit) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ScriptedViewer viewer({}, /*hold=*/true);
    std::atomic<bool> done{false};
    Decision decision;
    std::thread host([&] {
        decision =
            viewer.Authorize({accessCode_, lockout_, shared_, activity_.journal}, "10.5.0.1");
        done = true;
    });
    // The deadline takes its starting time before its watcher first looks at the clock;
    // moving the clock any earlier would put the deadline out of reach. The handshake
    // reads the clock too, so the watcher is the only sleeper once it is over.
    EXPECT_TRUE(viewer.WaitForChallenge());
    EXPECT_TRUE(clock.WaitForSleepers(1)) << "the exchange's deadline is watching the clock";
    clock.AdvanceMs(OpeningExchangeLimitMs() - 1);
    EXPECT_TRUE(clock.WaitForSleepers(1)) << "the watcher has looked at the new time";
    EXPECT_FALSE(done);

    clock.AdvanceMs(1);
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }, 5s))
        << "the deadline ended the exchange";
    if (!done) {
        clock.AdvanceMs(2 * OpeningExchangeLimitMs());  // frees the host thread all the same
    }
    host.join();
    EXPECT_FALSE(decision.accepted);
    EXPECT_FALSE(viewer.Finish().verdict);
    EXPECT_GE(OpeningExchangeLimitMs(), int64_t{prompts::kUntimedPromptWaitMs});
    EXPECT_TRUE(Contains(LogText(), "DirectLanHost: opening exchange timed out - closing."));
}

TEST_F(SessionAuthTest, ElevationConsentAsksOnceAndAllowsOnlyOnAllow) {
    auto windows = std::make_shared<prompts::ScriptedPromptWindows>();
    prompts::LocalPrompts prompts(windows);
    const std::string who =
        "The remote user (DirectLanHost) asks to run this session with ADMINISTRATOR rights.";
    const struct {
        std::optional<prompts::ConsentAnswer> answer;
        bool allowed;
    } cases[] = {
        {prompts::ConsentAnswer::kAllow, true},
        {prompts::ConsentAnswer::kDecline, false},
        {std::nullopt, false},  // nobody answers within the minute
    };
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    prompts::GuardedScreenAreas guarded;
    for (const auto& c : cases) {
        if (c.answer) {
            windows->ScriptAnswer(*c.answer);
        } else {
            windows->ScriptNoAnswer();
        }
        std::atomic<bool> done{false};
        bool allowed = !c.allowed;
        std::thread reader([&] {
            allowed = PromptElevationConsent(prompts, guarded, who);
            done = true;
        });
        test::WaitUntilPumping(
            [&] {
                if (!c.answer && windows->OpenWindows() == 1) {
                    clock.AdvanceMs(60000);
                }
                return done.load();
            },
            5s, 1ms);
        reader.join();
        EXPECT_EQ(allowed, c.allowed);
    }
    platform::PumpMainQueue();

    const auto shown = windows->Windows();
    ASSERT_EQ(shown.size(), 3u);
    const prompts::ConsentSpec& spec = shown[0].consent;
    EXPECT_EQ(spec.title, "Allow administrator rights?");
    EXPECT_EQ(spec.who, who);
    EXPECT_TRUE(spec.whoIsName);
    EXPECT_EQ(spec.guardIn, &guarded) << "the viewer it concerns must not answer it";
    EXPECT_EQ(spec.sub, "");
    EXPECT_EQ(spec.note,
              "On this X11 desktop the remote input already acts with your own user's rights; "
              "no password is asked. Saying no keeps the session as it is.");
    EXPECT_EQ(spec.declineLabel, "Deny");
    EXPECT_FALSE(spec.showViewOnly);
    EXPECT_EQ(spec.allowLabel, "Allow admin");
    EXPECT_EQ(spec.timeoutMs, 60000u);
}

}  // namespace
}  // namespace velmor::sessionauth
