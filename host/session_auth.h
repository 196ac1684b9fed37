#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/activity_journal.h"
#include "foundation/crypto/secure_channel.h"
#include "host/known_devices.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "platform/guarded_screen_areas.h"
#include "platform/host_prompts.h"
#include "protocol/auth_messages.h"
#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"

namespace velmor::sessionauth {

// The outcome of a viewer's opening exchange.
struct Decision {
    bool accepted = false;
    // Why not; kNone when accepted or when the exchange broke off. kLockedOut when the
    // peer's wait after failures, or the budget it is judged out of, kept its secret from
    // being judged: its verdict says about how long until one is.
    RefusalReason reason = RefusalReason::kNone;
    // Always false: this host never admits a viewer for watching only.
    bool viewOnly = false;
    // From the viewer's identity record, as sent (not cleaned for display or logs).
    std::string callerName;
    std::string organisation;
    bool identityGiven = false;
};

// What the opening exchanges of all of a host's connections share.
struct AdmissionShared {
    // The unattended password's key derivation is slow on purpose, and peers that know
    // the password may present it as often as they like: they take turns at it, so
    // together they hold one core at most and leave the others to live sessions and to
    // viewers presenting the access code, which needs no derivation. Known devices take
    // turns of their own, so the owner's password never waits behind strangers' guesses.
    std::mutex passwordTurn;
    std::mutex knownDevicesPasswordTurn;
    // What a flood of exchanges said lately: its lines are said once, or once a minute,
    // not once per connection. No watcher for an exchange's deadline could be started
    // (said until one can again); when the spent guessing budget was last said (steady
    // ms, 0 for never).
    std::atomic<bool> watcherFailureSaid{false};
    std::atomic<int64_t> budgetSpentSaidMs{0};
};

// What a viewer's secret is judged against: the access code, which a success and many
// wrong secrets replace, and the guessing limits with the devices admitted before; with
// what every exchange shares.
struct Admission {
    TemporaryAccessCode& accessCode;
    PeerLockout& lockout;
    KnownDevices& knownDevices;
    AdmissionShared& shared;
    // Where the start of guessing and the code's replacement are told.
    ActivityJournal& activity;
};

// The opening exchange's two directions on one connection.
struct ExchangeIo {
    SendAll send;
    ReadExactly read;
};

// The longest an opening exchange may take: the viewer may keep its user at the
// password prompt for as long as a prompt waits, and the exchange must outlast that.
int64_t OpeningExchangeLimitMs();

// Runs the host's side of the opening exchange over `io`: sends the challenge, reads
// the optional identity record and the secret, checks the secret against the
// temporary access code and the unattended password under the per-peer lockout, and
// sends the verdict when it reaches one. `tag` names the connection kind in log lines;
// `peer` is the label the lockout counts under, `device` the static key the peer proved
// in the encrypted channel. No time limit of its own.
Decision AuthorizeOver(Admission admission, const ExchangeIo& io, const char* tag,
                       const std::string& peer, const DeviceKey& device);

// The same over the socket's established encrypted channel, ended when it runs past
// OpeningExchangeLimitMs():
// the socket is then shut down and the decision is empty. The caller closes the
// connection unless the viewer was admitted.
Decision AuthorizeInbound(Admission admission, int socket, SecureChannel& channel, const char* tag,
                          const std::string& peer);

// Asks the person at this computer, through `prompts`, whether the session may run with
// administrator rights; true only for "allow". `who` is the sentence naming the asking
// viewer. The viewer stays connected meanwhile: its input cannot press on the question,
// whose window guards its area among `guarded`, and once `stillWanted` returns false
// (the session ended) the question is withdrawn.
bool PromptElevationConsent(prompts::LocalPrompts& prompts, prompts::GuardedScreenAreas& guarded,
                            const std::string& who, const std::function<bool()>& stillWanted = {});

}  // namespace velmor::sessionauth
