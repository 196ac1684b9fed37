#include "host/session_auth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "base/logger.h"
#include "foundation/peer_admission_scope.h"
#include "foundation/process_state.h"
#include "foundation/text.h"
#include "host/exchange_deadline.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "host/unattended_auth_manager.h"
#include "host/unattended_password.h"
#include "platform/clock.h"
#include "platform/host_prompts.h"
#include "protocol/identity_message.h"
#include "protocol/session_channel_io.h"

namespace velmor::sessionauth {
namespace {

constexpr uint32_t kAllPermissions = 63;
constexpr size_t kMagicSize = 4;

// Fills a message head whose magic was already read: the bytes after the magic.
template <size_t N>
bool RecvRestOfHead(const ExchangeIo& io, std::array<uint8_t, N>& head) {
    return io.read(std::span(head).subspan(kMagicSize));
}

bool RecvText(const ExchangeIo& io, std::string& text, size_t size) {
    text.assign(size, '\0');
    return size == 0 || io.read(std::span(reinterpret_cast<uint8_t*>(text.data()), size));
}

// Reads the identity record after its magic into the decision. False when the
// exchange ends here.
bool ReadIdentity(const ExchangeIo& io, const char* tag, Decision& decision) {
    std::array<uint8_t, kIdentityHeaderSize> head{};
    StoreU32(head, 0, kMagicIdentity);
    if (!RecvRestOfHead(io, head)) {
        return false;
    }
    const auto header = DecodeIdentityHeader(head);
    if (!header || !CheckIdentityLengths(*header)) {
        LogAboutPeer(common::LogLevel::kWarn, "{}: identity claims {}+{} bytes - refusing.", tag,
                     LoadU16(head, 4), LoadU16(head, 6));
        return false;
    }
    std::string name;
    std::string organisation;
    if (!RecvText(io, name, header->nameLength) ||
        !RecvText(io, organisation, header->organisationLength)) {
        return false;
    }
    decision.callerName = std::move(name);
    decision.organisation = std::move(organisation);
    decision.identityGiven = true;
    // The peer chose these bytes: without control characters they cannot break or
    // forge log lines.
    LogAboutPeer(common::LogLevel::kInfo, "{}: caller identifies as \"{}{}{}\".", tag,
                 LoggableText(decision.callerName), decision.organisation.empty() ? "" : " - ",
                 LoggableText(decision.organisation));
    return true;
}

// Tells the person at this computer, once each time it starts, that its code is being
// guessed; the dashboard says so beside the code as long as it lasts.
void SayWhenGuessingStarts(Admission admission) {
    if (admission.lockout.GuessingJustStarted()) {
        admission.activity.AppendSecurity(
            "[!] Someone is guessing this computer's access code; the new-code button beside "
            "it replaces the code.");
    }
}

// The viewer presenting a secret: where from, and the device when it is a known one.
struct Presenter {
    const std::string& peer;
    const DeviceKey& device;
    const std::vector<uint8_t>& passwordSalt;
    const DeviceKey* known;
};

// Records a wrong secret; after enough of them in all the access code is replaced, so
// guesses spread over a long time never work through one code.
void NoteWrongSecret(Admission admission, const Presenter& presenter) {
    if (admission.lockout.NoteAttemptResult(presenter.peer, false, presenter.known)) {
        admission.accessCode.RegenerateKeepingReplaced();
        admission.activity.AppendSecurity("[!] The temporary access code was replaced after " +
                                          std::to_string(kWrongSecretsPerCode) +
                                          " wrong guesses; share the new one with your caller.");
    }
    SayWhenGuessingStarts(admission);
}

// Said once a minute at most: while the budget is spent, each further attempt is only
// counted into the summary of peers never admitted, or a flood would fill the log.
void SayBudgetSpent(const char* tag, Admission admission) {
    std::atomic<int64_t>& lastSaidMs = admission.shared.budgetSpentSaidMs;
    constexpr int64_t kSayEveryMs = 60'000;
    const int64_t now = platform::SteadyNowMs();
    int64_t last = lastSaidMs.load();
    const std::string line = fmt::format(
        "{}: refused - wrong secrets from all peers have spent the guessing budget; new "
        "attempts wait.",
        tag);
    if ((last == 0 || now - last >= kSayEveryMs) && lastSaidMs.compare_exchange_strong(last, now)) {
        common::Logger::GetCoreLogger()->warn("{}", line);
    } else {
        LogAboutPeer(common::LogLevel::kWarn, line);
    }
    SayWhenGuessingStarts(admission);
}

uint8_t WaitInTensOfSeconds(int64_t waitMs) {
    return static_cast<uint8_t>(std::clamp<int64_t>((waitMs + 9'999) / 10'000, 1, 255));
}

// One derivation at a time for each kind of presenter (AdmissionShared::passwordTurn).
bool MatchesUnattendedPassword(const std::string& secret, const StoredAuth& stored,
                               std::mutex& passwordTurn) {
    std::lock_guard turn(passwordTurn);
    auto manager = auth::CreateUnattendedAuthManager();
    (void)manager->Initialize({true, kAllPermissions, stored.salt, stored.verifier});
    return manager->VerifyPassword(secret) == 0;
}

void Admit(Admission admission, const Presenter& presenter, Decision& decision) {
    admission.lockout.NoteAttemptResult(presenter.peer, true, presenter.known);
    admission.knownDevices.Admitted(presenter.device, presenter.passwordSalt);
    decision.accepted = true;
}

// Checks the secret of a peer that passed the lockout gate.
void JudgeSecret(Admission admission, const std::string& secret, const StoredAuth& stored,
                 const char* tag, const Presenter& presenter, Decision& decision) {
    auto log = common::Logger::GetCoreLogger();
    if (admission.accessCode.Verify(secret)) {
        Admit(admission, presenter, decision);
        log->info("{}: accepted by temporary access code.", tag);
        // A code admits one viewer only.
        admission.accessCode.Regenerate();
        return;
    }
    if (admission.lockout.MayPresentReplacedCode(presenter.peer) &&
        admission.accessCode.TakeReplaced(secret)) {
        Admit(admission, presenter, decision);
        log->info("{}: accepted by the temporary access code replaced moments before.", tag);
        return;
    }
    if (stored.valid) {
        std::mutex& turn = presenter.known != nullptr ? admission.shared.knownDevicesPasswordTurn
                                                      : admission.shared.passwordTurn;
        if (MatchesUnattendedPassword(secret, stored, turn)) {
            Admit(admission, presenter, decision);
            log->info("{}: accepted by unattended password.", tag);
        } else {
            NoteWrongSecret(admission, presenter);
            decision.reason = RefusalReason::kWrongSecret;
            log->warn("{}: refused - wrong unattended password or access code.", tag);
        }
        return;
    }
    NoteWrongSecret(admission, presenter);
    decision.reason = RefusalReason::kWrongSecret;
    log->warn("{}: refused - wrong access code.", tag);
}

}  // namespace

int64_t OpeningExchangeLimitMs() {
    return int64_t{prompts::kUntimedPromptWaitMs} + prompts::kPromptWaitMarginMs;
}

Decision AuthorizeOver(Admission admission, const ExchangeIo& io, const char* tag,
                       const std::string& peer, const DeviceKey& device) {
    auto log = common::Logger::GetCoreLogger();
    Decision decision;
    StoredAuth stored;
    {
        std::lock_guard lock(AuthMutex());
        stored = LoadStored();
    }
    LogAboutPeer(common::LogLevel::kInfo, "{}: authorising {} in password/access-code mode.", tag,
                 peer);

    const auto challenge = EncodeAuthChallenge(AuthChallenge{.hostBuild = kBuildNumber});
    if (!io.send(challenge)) {
        return decision;
    }
    std::array<uint8_t, kAuthResponseHeaderSize> head{};
    if (!io.read(std::span(head).first(kMagicSize))) {
        return decision;
    }
    if (LoadU32(head, 0) == kMagicIdentity) {
        if (!ReadIdentity(io, tag, decision)) {
            return Decision{};
        }
        if (!io.read(std::span(head).first(kMagicSize))) {
            return decision;
        }
    }
    const bool framed = LoadU32(head, 0) == kMagicAuth && RecvRestOfHead(io, head);
    const auto secretLength = ParseAuthResponseHeader(head);
    if (!framed || !secretLength) {
        LogAboutPeer(common::LogLevel::kWarn, "{}: malformed authorisation response - refusing.",
                     tag);
        return decision;
    }
    std::string secret;
    if (!RecvText(io, secret, *secretLength)) {
        return decision;
    }

    const Presenter presenter{
        peer, device, stored.salt,
        admission.knownDevices.Knows(device, stored.salt) ? &device : nullptr};
    const AttemptGate gate = admission.lockout.BeginAttempt(peer, presenter.known);
    if (gate == AttemptGate::kAllowed) {
        JudgeSecret(admission, secret, stored, tag, presenter, decision);
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    uint8_t waitTens = 0;
    if (gate != AttemptGate::kAllowed) {
        // The secret was not judged, so the verdict tells nothing of it: only that no
        // secret is judged from here for now, and for about how long.
        decision.reason = RefusalReason::kLockedOut;
        if (gate == AttemptGate::kPeerLockedOut) {
            log->warn("{}: refused - {} is locked out after repeated failures.", tag, peer);
        } else {
            SayBudgetSpent(tag, admission);
        }
        waitTens = WaitInTensOfSeconds(admission.lockout.WaitMs(peer));
    }

    const auto verdict =
        EncodeAuthVerdict({decision.accepted, decision.reason, decision.viewOnly, waitTens});
    (void)io.send(verdict);
    return decision;
}

Decision AuthorizeInbound(Admission admission, int socket, SecureChannel& channel, const char* tag,
                          const std::string& peer) {
    const ExchangeIo io{ChannelSendAllOn(channel), ChannelReadExactly(channel)};
    SocketDeadline deadline(socket, OpeningExchangeLimitMs(), admission.shared.watcherFailureSaid);
    Decision decision = AuthorizeOver(admission, io, tag, peer, channel.PeerStaticKey());
    if (deadline.Expired()) {
        LogAboutPeer(common::LogLevel::kWarn, "{}: opening exchange timed out - closing.", tag);
        return Decision{};
    }
    return decision;
}

bool PromptElevationConsent(prompts::LocalPrompts& prompts, prompts::GuardedScreenAreas& guarded,
                            const std::string& who, const std::function<bool()>& stillWanted) {
    prompts::ConsentSpec spec;
    spec.title = "Allow administrator rights?";
    spec.who = who;
    spec.whoIsName = true;
    spec.sub.clear();
    spec.note =
        "On this X11 desktop the remote input already acts with your own user's rights; "
        "no password is asked. Saying no keeps the session as it is.";
    spec.declineLabel = "Deny";
    spec.showViewOnly = false;
    spec.allowLabel = "Allow admin";
    spec.timeoutMs = 60000;
    spec.guardIn = &guarded;
    spec.stillWanted = stillWanted;
    return prompts.AskConsent(spec) == prompts::ConsentAnswer::kAllow;
}

}  // namespace velmor::sessionauth
