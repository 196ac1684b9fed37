#include "host/session_auth.h"

#include <openssl/crypto.h>

#include <array>
#include <span>

#include "foundation/logger.h"
#include "foundation/process_state.h"
#include "foundation/text.h"
#include "host/exchange_deadline.h"
#include "host/little_endian.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "host/unattended_auth_manager.h"
#include "host/unattended_password.h"
#include "platform/host_prompts.h"

namespace velmor::sessionauth {
namespace {

constexpr uint32_t kAllPermissions = 63;

template <std::size_t N>
bool RecvExactly(const ExchangeIo& io, std::array<uint8_t, N>& bytes) {
    return io.recvAll(bytes.data(), bytes.size());
}

bool RecvText(const ExchangeIo& io, std::string& text, std::size_t size) {
    text.assign(size, '\0');
    return size == 0 || io.recvAll(text.data(), size);
}

// Reads the identity record after its magic into the decision. False when the
// exchange ends here.
bool ReadIdentity(const ExchangeIo& io, const char* tag, Decision& decision) {
    auto log = common::Logger::GetCoreLogger();
    std::array<uint8_t, 8> lengthBytes{};
    if (!RecvExactly(io, lengthBytes)) {
        return false;
    }
    const auto lengths = ReadIdentityLengths(lengthBytes);
    if (!lengths) {
        log->warn("{}: identity claims {}+{} bytes - refusing.", tag,
                  le::ReadU16(lengthBytes.data()), le::ReadU16(lengthBytes.data() + 2));
        return false;
    }
    std::string name;
    std::string organisation;
    if (!RecvText(io, name, lengths->nameBytes) ||
        !RecvText(io, organisation, lengths->organisationBytes)) {
        return false;
    }
    decision.callerName = std::move(name);
    decision.organisation = std::move(organisation);
    decision.identityGiven = true;
    log->info(
        "{}: caller identifies as \"{}{}{}\".", tag, StripControlCharacters(decision.callerName),
        decision.organisation.empty() ? "" : " - ", StripControlCharacters(decision.organisation));
    return true;
}

// Checks the secret; the peer has passed the lockout gate.
void JudgeSecret(const std::string& secret, const StoredAuth& stored, const char* tag,
                 const std::string& peer, Decision& decision) {
    auto log = common::Logger::GetCoreLogger();
    if (VerifyTemporaryAccessCode(secret)) {
        NoteAttemptResult(peer, true);
        decision.accepted = true;
        log->info("{}: accepted by temporary access code.", tag);
        // A code admits one viewer only.
        RegenerateTemporaryAccessCode();
        return;
    }
    if (stored.valid) {
        auto manager = auth::CreateUnattendedAuthManager();
        (void)manager->Initialize({true, kAllPermissions, stored.salt, stored.verifier});
        const bool ok = manager->VerifyPassword(secret) == 0;
        NoteAttemptResult(peer, ok);
        if (ok) {
            decision.accepted = true;
            log->info("{}: accepted by unattended password.", tag);
        } else {
            decision.reason = RefusalReason::kWrongSecret;
            log->warn("{}: refused - wrong unattended password or access code.", tag);
        }
        return;
    }
    NoteAttemptResult(peer, false);
    decision.reason = RefusalReason::kWrongSecret;
    log->warn("{}: refused - wrong access code.", tag);
}

}  // namespace

int64_t OpeningExchangeLimitMs() {
    return int64_t{macprompt::kUntimedPromptWaitMs} + macprompt::kPromptWaitMarginMs;
}

Decision AuthorizeOver(const ExchangeIo& io, const char* tag, const std::string& peer) {
    auto log = common::Logger::GetCoreLogger();
    Decision decision;
    StoredAuth stored;
    {
        std::lock_guard lock(AuthMutex());
        stored = LoadStored();
    }
    log->info("{}: authorising {} in password/access-code mode.", tag, peer);

    const auto challenge = WriteAuthChallenge(AuthChallenge{.hostBuild = kBuildNumber});
    if (!io.sendAll(challenge.data(), challenge.size())) {
        return decision;
    }
    std::array<uint8_t, 4> magic{};
    if (!RecvExactly(io, magic)) {
        return decision;
    }
    if (ReadMagic(magic) == kIdentityMagic) {
        if (!ReadIdentity(io, tag, decision)) {
            return Decision{};
        }
        if (!RecvExactly(io, magic)) {
            return decision;
        }
    }
    std::array<uint8_t, 4> lengthBytes{};
    const bool framed = ReadMagic(magic) == kAuthMagic && RecvExactly(io, lengthBytes);
    const auto secretLength = ReadSecretLength(lengthBytes);
    if (!framed || !secretLength) {
        log->warn("{}: malformed authorisation response - refusing.", tag);
        return decision;
    }
    std::string secret;
    if (!RecvText(io, secret, *secretLength)) {
        return decision;
    }

    if (!BeginAttempt(peer)) {
        decision.reason = RefusalReason::kLockedOut;
        log->warn("{}: refused - {} is locked out after repeated failures.", tag, peer);
    } else {
        JudgeSecret(secret, stored, tag, peer, decision);
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    if (decision.reason == RefusalReason::kLockedOut) {
        return decision;
    }

    const auto verdict = WriteAuthVerdict({decision.accepted, decision.reason, decision.viewOnly});
    (void)io.sendAll(verdict.data(), verdict.size());
    return decision;
}

Decision AuthorizeOnSocket(int socket, const ExchangeIo& io, const char* tag,
                           const std::string& peer) {
    SocketDeadline deadline(socket, OpeningExchangeLimitMs());
    Decision decision = AuthorizeOver(io, tag, peer);
    if (deadline.Expired()) {
        common::Logger::GetCoreLogger()->warn("{}: opening exchange timed out - closing.", tag);
        return Decision{};
    }
    return decision;
}

bool PromptElevationConsent(const std::string& who) {
    macprompt::ConsentSpec spec;
    spec.title = "Allow administrator rights?";
    spec.who = who;
    spec.whoIsName = true;
    spec.sub.clear();
    spec.note =
        "macOS will ask once more for your password on this screen. Saying no keeps the "
        "session as it is.";
    spec.declineLabel = "Deny";
    spec.showViewOnly = false;
    spec.allowLabel = "Allow admin";
    spec.timeoutMs = 60000;
    return macprompt::AskConsent(spec) == macprompt::ConsentAnswer::kAllow;
}

}  // namespace velmor::sessionauth
