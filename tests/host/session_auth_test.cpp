#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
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
        Decision decision = viewer.Authorize(
            {accessCode_, lockout_, knownDevices_, shared_, activity_.journal}, peer);
        return {decision, viewer.Finish()};
    }

    // The verdict reason a peer gets for a wrong secret, or nullopt when the secret was
    // not judged: the peer is locked out, and its verdict says for about how long.
    std::optional<RefusalReason> TryWrongSecret(const std::string& peer) {
        const auto [decision, seen] = Exchange(ResponseBytes("000000x"), peer);
        EXPECT_TRUE(seen.verdict) << "every secret read gets a verdict";
        if (!seen.verdict || seen.verdict->reason == RefusalReason::kLockedOut) {
            EXPECT_EQ(decision.reason, RefusalReason::kLockedOut);
            EXPECT_GT(seen.verdict ? seen.verdict->waitTensOfSeconds : 0, 0) << "no wait said";
            return std::nullopt;
        }
        EXPECT_EQ(seen.verdict->waitTensOfSeconds, 0);
        return seen.verdict->reason;
    }
    // Whether the host turned the viewer away without judging its secret.
    static bool TurnedAway(const ViewerOutcome& seen) {
        return seen.verdict && !seen.verdict->accepted &&
               seen.verdict->reason == RefusalReason::kLockedOut;
    }

    TemporaryAccessCode accessCode_;
    PeerLockout lockout_;
    KnownDevices knownDevices_{KnownDevicesPath()};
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

    // One second later: the secret is not judged, the verdict says to wait about 30 s,
    // and the 30-second wait does not restart.
    clock.AdvanceMs(1000);
    {
        const auto [locked, seen] = Exchange(ResponseBytes(accessCode_.Current()), peer);
        EXPECT_FALSE(locked.accepted);
        ASSERT_TRUE(TurnedAway(seen));
        EXPECT_EQ(seen.verdict->waitTensOfSeconds, 3);
    }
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
            decisions[i] = viewers[i]->Authorize(
                {accessCode_, lockout_, knownDevices_, shared_, activity_.journal}, peer);
        });
    }
    for (auto& host : hosts) {
        host.join();
    }
    int judged = 0;
    int lockedOut = 0;
    for (int i = 0; i < kConnections; ++i) {
        judged += TurnedAway(viewers[i]->Finish()) ? 0 : 1;
        lockedOut += decisions[i].reason == RefusalReason::kLockedOut ? 1 : 0;
    }
    EXPECT_EQ(judged, 1);
    EXPECT_EQ(lockedOut, kConnections - 1);
}

// Many addresses multiply the per-address rate, so every secret is judged out of a
// budget. Addresses with no wrong secret on record have a lane of their own: once
// guessers have spent the shared budget, a person with the code at hand still gets in,
// and a guesser waits even with the right secret. An address the spent lane turned
// away is no guesser, and the lane's wrong secrets leave the shared budget empty, never
// in debt. The person at the host hears once that its code is being guessed.
TEST_F(SessionAuthTest, FirstTriesHaveALaneThatGuessersCannotSpend) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const std::vector<std::string>& activity = activity_.lines;
    for (int i = 0; i < kFirstTryLane.store; ++i) {
        EXPECT_EQ(TryWrongSecret("10.7.0." + std::to_string(i)), RefusalReason::kWrongSecret);
    }
    EXPECT_TRUE(lockout_.SomeoneIsGuessing());
    const auto [early, seenEarly] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.1.1");
    EXPECT_FALSE(early.accepted) << "a burst of first tries spends the lane for a while";
    ASSERT_TRUE(TurnedAway(seenEarly));
    // The lane has room again after one refill of its own.
    EXPECT_EQ(seenEarly.verdict->waitTensOfSeconds, kFirstTryLane.refillNs / 10'000'000'000);
    EXPECT_TRUE(lockout_.LockedOut("10.7.1.1")) << "its connections wait for the lane";

    clock.AdvanceNs(kFirstTryLane.refillNs);  // one first try more
    ASSERT_LT(kFirstTryLane.refillNs, kSharedGuessBudget.refillNs);
    EXPECT_EQ(TryWrongSecret("10.7.0.0"), std::nullopt)
        << "the lane's wrong first tries took what the shared budget held";
    const auto [owner, seenOwner] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.1.1");
    EXPECT_TRUE(owner.accepted) << "turned away by the spent lane, it is still a first try";
    const auto [guesser, seenGuesser] = Exchange(ResponseBytes(accessCode_.Current()), "10.7.0.1");
    EXPECT_FALSE(guesser.accepted);
    EXPECT_TRUE(TurnedAway(seenGuesser));

    platform::PumpMainQueue();
    EXPECT_EQ(std::count(activity.begin(), activity.end(),
                         "[!] Someone is guessing this computer's access code; the new-code "
                         "button beside it replaces the code."),
              1);

    // Nothing is owed: the shared budget judges again after one refill of its own.
    clock.AdvanceNs(kSharedGuessBudget.refillNs - kFirstTryLane.refillNs - 1);
    EXPECT_EQ(TryWrongSecret("10.7.0.2"), std::nullopt);
    clock.AdvanceNs(1);
    EXPECT_EQ(TryWrongSecret("10.7.0.2"), RefusalReason::kWrongSecret);
    EXPECT_EQ(TryWrongSecret("10.7.0.3"), std::nullopt) << "one a refill";
    EXPECT_TRUE(Contains(LogText(),
                         "DirectLanHost: refused - wrong secrets from all peers have spent the "
                         "guessing budget; new attempts wait."));
    clock.AdvanceMs(600'000);
    EXPECT_FALSE(lockout_.SomeoneIsGuessing()) << "ten quiet minutes end the warning";
}

// A device admitted before is known by the key it proves in the encrypted channel: its
// allowance of its own lets it in while guessers have spent every budget, whatever
// address it comes from. Another device at that address waits, and so does the known
// one once its own wrong secrets spent its allowance. A new password empties the list.
TEST_F(SessionAuthTest, KnownDeviceGetsInWhileGuessersSpendEveryBudget) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ASSERT_TRUE(SetUnattendedPassword("blue heron 42"));
    const crypto::KeyPair owner = crypto::KeyPair::Generate();
    const crypto::KeyPair stranger = crypto::KeyPair::Generate();
    const auto present = [&](const std::string& secret, const crypto::KeyPair& device,
                             const std::string& peer) {
        ScriptedViewer viewer(ResponseBytes(secret), false, device);
        const Decision decision = viewer.Authorize(
            {accessCode_, lockout_, knownDevices_, shared_, activity_.journal}, peer);
        const ViewerOutcome seen = viewer.Finish();
        return TurnedAway(seen) ? std::nullopt : std::optional(decision.accepted);
    };
    // Guessers from as many addresses as the lane and the shared budget hold.
    const auto spendBudgets = [&](const std::string& network) {
        for (int i = 0; i < kFirstTryLane.store + kSharedGuessBudget.store; ++i) {
            const std::string guesser = network + std::to_string(i);
            if (lockout_.BeginAttempt(guesser) == AttemptGate::kAllowed) {
                lockout_.NoteAttemptResult(guesser, false);
            }
        }
    };
    EXPECT_EQ(present("blue heron 42", owner, "10.6.0.1"), true);
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "known_devices.dat"));

    spendBudgets("10.6.1.");
    ASSERT_EQ(present("blue heron 42", stranger, "10.6.0.2"), std::nullopt);
    for (int visit = 0; visit < kKnownDeviceAllowance.store + 2; ++visit) {
        EXPECT_EQ(present("blue heron 42", owner, "10.6.0.2"), true) << "visit " << visit;
    }
    EXPECT_EQ(present("blue heron 42", stranger, "10.6.0.2"), std::nullopt)
        << "the allowance is the device's, not its address's";
    {
        // A stranger's slow derivation holds the strangers' turn meanwhile.
        std::unique_lock strangersTurn(shared_.passwordTurn);
        std::atomic<bool> judged{false};
        std::optional<bool> admitted;
        std::thread owning([&] {
            admitted = present("blue heron 42", owner, "10.6.0.2");
            judged = true;
        });
        EXPECT_TRUE(test::WaitUntil([&] { return judged.load(); }, test::kHangLimit))
            << "the owner's password waited behind a stranger's";
        strangersTurn.unlock();
        owning.join();
        EXPECT_EQ(admitted, true);
    }

    for (int typo = 0; typo < kKnownDeviceAllowance.store; ++typo) {
        EXPECT_EQ(present("blue heron 24", owner, "10.6.0.3"), false) << "typo " << typo;
    }
    EXPECT_EQ(present("blue heron 42", owner, "10.6.0.3"), std::nullopt)
        << "past its allowance it waits like anyone";
    clock.AdvanceNs(kKnownDeviceAllowance.refillNs);
    EXPECT_EQ(present("blue heron 42", owner, "10.6.0.3"), true);

    const std::vector<uint8_t> salt = [] {
        std::lock_guard lock(AuthMutex());
        return LoadStored().salt;
    }();
    EXPECT_TRUE(KnownDevices(KnownDevicesPath()).Knows(owner.publicKey, salt))
        << "kept across a restart";
    ASSERT_TRUE(SetUnattendedPassword("new heron 7"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "known_devices.dat"));
    clock.AdvanceNs(kKnownDeviceAllowance.refillNs * kKnownDeviceAllowance.store);
    spendBudgets("10.6.2.");
    EXPECT_EQ(present("new heron 7", owner, "10.6.0.4"), std::nullopt)
        << "the old password's devices are strangers to the new one";
}

// The list holds the 64 devices admitted last, survives a restart, starts empty from a
// damaged file and belongs to one password.
TEST_F(SessionAuthTest, KnownDevicesKeepsTheLatestSixtyFourOfOnePassword) {
    const std::filesystem::path file = DataDir() / "known_devices.dat";
    const std::vector<uint8_t> salt(32, 7);
    std::vector<DeviceKey> devices(kKnownDevicesKept + 1);
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i][0] = static_cast<uint8_t>(i);
        devices[i][63] = 0xA5;
    }
    {
        KnownDevices known(file);
        for (const DeviceKey& device : devices) {
            known.Admitted(device, salt);
        }
        known.Admitted(devices[1], salt);  // admitted again: the newest, not a second place
        known.Admitted(devices.back(), salt);
    }
    KnownDevices reloaded(file);
    EXPECT_FALSE(reloaded.Knows(devices[0], salt)) << "the oldest is forgotten";
    for (size_t i = 1; i < devices.size(); ++i) {
        EXPECT_TRUE(reloaded.Knows(devices[i], salt)) << i;
    }
    EXPECT_FALSE(reloaded.Knows(devices[1], std::vector<uint8_t>(32, 8)));
    EXPECT_FALSE(reloaded.Knows(devices[1], {})) << "no password is a password of its own";
    reloaded.Admitted(devices[0], std::vector<uint8_t>(32, 8));
    EXPECT_FALSE(reloaded.Knows(devices[1], salt));
    EXPECT_FALSE(KnownDevices(file).Knows(devices[1], salt));
    EXPECT_TRUE(KnownDevices(file).Knows(devices[0], std::vector<uint8_t>(32, 8)));

    const std::string whole = test::ReadFile(file);
    for (const size_t size : {whole.size() - 1, size_t{5}, size_t{0}}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, size);
        EXPECT_FALSE(KnownDevices(file).Knows(devices[0], std::vector<uint8_t>(32, 8))) << size;
    }
}

// A person who read the code just before guessers had it replaced still gets in with it
// for a minute, from an address that gave no wrong secret since; once only.
TEST_F(SessionAuthTest, ReplacedCodeAdmitsACleanAddressForAMinute) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    const struct {
        int64_t afterMs;
        bool admitted;
    } cases[] = {{kReplacedCodeGraceNs / 1'000'000 - 1, true},
                 {kReplacedCodeGraceNs / 1'000'000, false}};
    int round = 0;
    for (const auto& c : cases) {
        const std::string read = accessCode_.Current();
        std::string lastGuesser;
        for (int i = 0; i < kWrongSecretsPerCode && accessCode_.Current() == read; ++i) {
            clock.AdvanceNs(kFirstTryLane.refillNs);
            lastGuesser = "10.8." + std::to_string(round) + "." + std::to_string(i);
            TryWrongSecret(lastGuesser);
        }
        ASSERT_NE(accessCode_.Current(), read);
        clock.AdvanceMs(c.afterMs);
        EXPECT_FALSE(Exchange(ResponseBytes(read), lastGuesser).first.accepted)
            << "its wrong secret replaced the code";
        const std::string person = "10.9." + std::to_string(round) + ".1";
        EXPECT_EQ(Exchange(ResponseBytes(read), person).first.accepted, c.admitted) << c.afterMs;
        EXPECT_FALSE(
            Exchange(ResponseBytes(read), "10.9.9." + std::to_string(round)).first.accepted)
            << "the replaced code admits one viewer at most";
        ++round;
    }
    EXPECT_TRUE(Contains(LogText(),
                         "DirectLanHost: accepted by the temporary access code replaced moments "
                         "before."));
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

// The README's figures for the guessing arithmetic, which the test below computes from
// its own count.
constexpr double kReadmeDaysToExpectedHit = 613;
constexpr double kReadmeDaysToEvenChance = 425;

// An attacker with a fresh address every 5 s and 40 fixed ones, all at full speed for a
// day, while the owner's known device presents the password every three minutes: the
// owner is admitted every time, wrong secrets are judged at no more than one a minute
// beyond the stores, and a new device with the code gets in within two minutes once
// the guessing stops. The replaced code's minute of grace counts as a second code in
// play for every guess judged within it.
TEST(GuessBudgetTest, OwnerGetsInWhileFreshAddressesGuessForADay) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    PeerLockout lockout;
    const DeviceKey owner{1, 2, 3};
    constexpr int64_t kStepNs = 5LL * 1'000'000'000;
    constexpr int64_t kOwnerEveryNs = 180LL * 1'000'000'000;
    constexpr int64_t kDayNs = 24LL * 3600 * 1'000'000'000;
    int judged = 0;
    int judgedBesideReplacedCode = 0;
    std::optional<int64_t> codeReplacedAt;
    int fresh = 0;
    const auto guess = [&](const std::string& peer) {
        if (lockout.BeginAttempt(peer) != AttemptGate::kAllowed) {
            return;
        }
        ++judged;
        const int64_t now = platform::SteadyNowNs();
        if (codeReplacedAt && now - *codeReplacedAt < kReplacedCodeGraceNs) {
            ++judgedBesideReplacedCode;
        }
        if (lockout.NoteAttemptResult(peer, false)) {
            codeReplacedAt = now;
        }
    };
    int ownerVisits = 0;
    int ownerAdmitted = 0;
    for (int64_t elapsed = 0; elapsed < kDayNs; elapsed += kStepNs) {
        // A fixed address first: what the shared budget holds goes to it, not to the
        // lane's wrong secrets.
        guess("10.10.0." + std::to_string(elapsed / kStepNs % 40));
        guess("10.9." + std::to_string(fresh / 250) + "." + std::to_string(fresh % 250));
        ++fresh;
        if (elapsed % kOwnerEveryNs == 0) {
            ++ownerVisits;
            if (lockout.BeginAttempt("10.11.0.1", &owner) == AttemptGate::kAllowed) {
                ++ownerAdmitted;
                lockout.NoteAttemptResult("10.11.0.1", true, &owner);
            }
        }
        clock.AdvanceNs(kStepNs);
    }
    EXPECT_EQ(ownerAdmitted, ownerVisits);

    const double minutes = static_cast<double>(kDayNs) / 60e9;
    const int stores = kFirstTryLane.store + kSharedGuessBudget.store;
    EXPECT_LE(judged - stores, minutes);
    EXPECT_GE(judged, minutes * 60e9 / kFirstTryLane.refillNs) << "the budgets are used";
    const double perMinute = (judged - stores) / minutes;
    const double chancePerGuess = (1.0 + double(judgedBesideReplacedCode) / judged) / 900'000;
    const double daysToExpectedHit = 1.0 / (perMinute * chancePerGuess) / (24 * 60);
    const double daysToEvenChance = std::log(2.0) * daysToExpectedHit;
    EXPECT_GE(daysToEvenChance, 365.0) << perMinute << " wrong secrets judged a minute";
    const std::string counted = std::to_string(perMinute) + " a minute, " +
                                std::to_string(100.0 * judgedBesideReplacedCode / judged) +
                                " % beside a replaced code";
    EXPECT_NEAR(daysToExpectedHit, kReadmeDaysToExpectedHit, 1.0) << "the README's: " << counted;
    EXPECT_NEAR(daysToEvenChance, kReadmeDaysToEvenChance, 1.0) << "the README's: " << counted;

    const int64_t stopped = platform::SteadyNowNs();
    while (lockout.BeginAttempt("10.12.0.1") != AttemptGate::kAllowed &&
           platform::SteadyNowNs() - stopped < 600LL * 1'000'000'000) {
        clock.AdvanceNs(kStepNs);
    }
    EXPECT_LE(platform::SteadyNowNs() - stopped, 120LL * 1'000'000'000)
        << "a new device with the code, once the guessing stopped";
}

TEST_F(SessionAuthTest, StalledOpeningExchangeEndsAfterItsLimit) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ScriptedViewer viewer({}, /*hold=*/true);
    std::atomic<bool> done{false};
    Decision decision;
    std::thread host([&] {
        decision = viewer.Authorize(
            {accessCode_, lockout_, knownDevices_, shared_, activity_.journal}, "10.5.0.1");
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
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }, test::kHangLimit))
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
            test::kHangLimit, 1ms);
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
