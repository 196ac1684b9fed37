/*
 * Takes a dialled viewer session from its socket to the host's verdict, and reports each step to
 * the connect card, the status line and the activity log through `viewer`. The order is fixed: the
 * encrypted handshake, then a fixed-size challenge read, an identity message for hosts new enough,
 * the user's secret or a wait for someone to accept, the answer, and then a fixed-size verdict.
 * After admission it checks whether the dial was cancelled, records which host features the build
 * allows, and declares a meeting if asked. Every failure clears `running` and closes the socket.
 * Most failures also post the failed phase; failed sends close quietly.
 */
#include "viewer/viewer_opening.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/settings.h"
#include "platform/host_prompts.h"
#include "protocol/auth_messages.h"
#include "protocol/identity_message.h"
#include "viewer/viewer_service.h"

namespace velmor {

namespace {

// Minimum host builds, each compared with the challenge's hostBuild. Call media and share only set
// session flags. Meetings gate DeclareMeeting, identity gates AnnounceIdentity, and wide
// capabilities widen the client mask in LogCapabilities.
constexpr uint32_t kMinBuildCallMedia = 369;
constexpr uint32_t kMinBuildMeetings = 379;
constexpr uint32_t kMinBuildShare = 380;
constexpr uint32_t kMinBuildIdentity = 385;
constexpr uint32_t kMinBuildWideCapabilities = 403;

// Ends the session without telling the user. It is used where the user was already told, or where
// nothing needs saying: a cancelled dial or a failed send.
void CloseQuietly(ViewerSession& session) {
    session.running = false;
    session.CloseSocket();
}

// The card and the status line both say why: the status line still showed the
// dial's last step ("Searching LAN for device...") otherwise.
void ReportFailure(ViewerService& viewer, const ViewerSession& session, const std::string& detail) {
    viewer.PostConnectPhase(session.dialId, kPhaseFailed, detail);
    viewer.PostStatusLine(detail, /*error=*/true, /*success=*/false);
}

// The activity line is written before the card and status line are posted, and the socket is
// closed last.
void Fail(ViewerService& viewer, ViewerSession& session, const std::string& activity,
          const std::string& detail) {
    viewer.Activity().Append(activity);
    ReportFailure(viewer, session, detail);
    CloseQuietly(session);
}

// Only logs. Nothing negotiated here is stored or sent. Feature bits 0 and 1 move to 2 and 3, bit
// 2 to 1, and bit 3 to 0. For example, f=1 gives host=4: negotiated is 4 (quic) against client 14,
// but 0 against client 10 from an older build.
void LogCapabilities(const AuthChallenge& challenge) {
    const uint32_t f = challenge.featureBits;
    const uint32_t host = ((f << 2) & 0xC) | ((f >> 1) & 2) | ((f >> 3) & 1);
    const uint32_t client = challenge.hostBuild >= kMinBuildWideCapabilities ? 14 : 10;
    const uint32_t negotiated = client & host;
    common::Logger::GetCoreLogger()->info(
        "[CLIENT] Negotiated capabilities: 0x{:04x} (host=0x{:04x}, client=0x{:04x}, "
        "dualPlane={}, quic={}, vp8={})",
        negotiated, host, client, (negotiated & 8) != 0, (negotiated & 4) != 0,
        (negotiated & 2) != 0);
}

// Name and organisation come from the settings. Returns false when encoding or sending fails. The
// caller then closes quietly, so the user sees no failure card for it.
bool AnnounceIdentity(ViewerSession& session) {
    std::string name;
    std::string organisation;
    settings::IdentityUtf8(name, organisation);
    const auto message = EncodeIdentityMessage(name, organisation);
    auto log = common::Logger::GetCoreLogger();
    if (!message || !session.SendOpening(*message)) {
        log->warn("[IDENTITY] Could not announce ourselves - dropping.");
        return false;
    }
    log->info("[IDENTITY] Announced ourselves as \"{}{}{}\".", name,
              organisation.empty() ? "" : " - ", organisation);
    return true;
}

// `activity` goes to the activity log with its "[!]" mark; `detail` goes to the connect card and
// the status line.
struct Refusal {
    std::string activity;
    std::string detail;
};

// "about 40 s", "about 3 min"
std::string AboutHowLong(uint8_t tensOfSeconds) {
    // The wait is rounded up to whole minutes: 18 gives 180 s, and (180+59)/60 = 3 gives "about 3
    // min"; 7 gives 70 s and "about 2 min"; 4 stays "about 40 s".
    const int seconds = tensOfSeconds * 10;
    return seconds < 60 ? fmt::format("about {} s", seconds)
                        : fmt::format("about {} min", (seconds + 59) / 60);
}

// A lockout with no wait (0) is not handled by the first branch and falls through to the switch. A
// missing verdict arrives here as reason 0 and gets the default wording.
Refusal RefusalFor(uint8_t reason, uint8_t waitTensOfSeconds) {
    if (reason == static_cast<uint8_t>(RefusalReason::kLockedOut) && waitTensOfSeconds > 0) {
        // The host did not judge the secret at all: its guessing limits were reached,
        // perhaps by others' wrong passwords, so even the right one waits.
        const std::string wait = AboutHowLong(waitTensOfSeconds);
        return {
            "[!] That PC takes no password for now: too many wrong ones were tried there. "
            "Try again in " +
                wait + ".",
            "Too many wrong passwords were tried there - try again in " + wait + "."};
    }
    switch (reason) {
        case 1:
            return {"[!] The person at the remote PC declined the connection.",
                    "The person at the remote PC declined the connection."};
        case 2:
            return {"[!] Wrong access code or password for that PC.",
                    "Wrong access code or password for that PC."};
        case 3:
            return {
                "[!] Too many wrong passwords - that PC has locked out attempts. Try again "
                "shortly.",
                "Too many wrong passwords - try again shortly."};
        case 4:
            return {"[!] Nobody at that PC answered the request.",
                    "Nobody at that PC answered the request."};
        default:
            return {"[!] The remote PC refused the connection.", "They declined the connection."};
    }
}

// The secret to answer with; false when the user cancelled the prompt.
bool AskSecret(ViewerService& viewer, ViewerSession& session, const AuthChallenge& challenge,
               std::string& secret) {
    // Without the secret mode the secret stays empty and true is returned: the host's own user
    // decides, and the verdict read later waits for that decision.
    if (challenge.mode != kAuthModeSecret) {
        viewer.PostConnectPhase(session.dialId, kPhaseWaitingForAcceptance,
                                "Someone at the other end has to accept.");
        viewer.Activity().Append("[*] Waiting for someone at the remote PC to accept...");
        return true;
    }
    viewer.PostConnectPhase(session.dialId, kPhaseWaitingForAcceptance,
                            "That PC needs its access code or password.");
    if (viewer.Prompts().AskPassword(
            "Velmor Remote - password required",
            "This computer is protected. Enter its access code or unattended password:", "Connect",
            secret))
        return true;
    // Cancelling fails the whole opening, so the caller returns at once without sending an answer.
    Fail(viewer, session, "[!] Cancelled - no password entered.", "No password entered.");
    return false;
}

// An older host only gets an activity line and a false return. The caller then closes quietly, and
// the card gets no failed phase from here. The declaration is sent before the chat-echoes request.
bool DeclareMeeting(ViewerService& viewer, ViewerSession& session, uint32_t hostBuild) {
    auto log = common::Logger::GetCoreLogger();
    if (hostBuild < kMinBuildMeetings) {
        log->warn("[CONNECT] Host is Build {} - meetings need {} or newer.", hostBuild,
                  kMinBuildMeetings);
        viewer.Activity().Append(
            "[!] That machine runs an older Velmor Remote - meetings need a newer build. Ask "
            "them to update.");
        return false;
    }
    // Sent directly: the session is not marked accepted yet, so SendPacket would refuse.
    InputPacket declare;
    declare.msg = static_cast<uint32_t>(InputControlCode::MeetingDeclare);
    InputPacket echoes;
    echoes.msg = static_cast<uint32_t>(InputControlCode::ChatEchoes);
    if (!session.SendOpening(EncodeInputPacket(declare)) ||
        !session.SendOpening(EncodeInputPacket(echoes)))
        return false;
    log->info("[CONNECT] Declared this session as a meeting.");
    return true;
}

// Reads exactly kSize bytes into a zeroed buffer. A short read and a failed decode both give
// nullopt, and callers treat the two alike.
template <typename Message, size_t kSize, typename Decode>
std::optional<Message> ReadOpeningMessage(ViewerSession& session, Decode decode) {
    std::array<uint8_t, kSize> bytes{};
    if (!session.Reader()(bytes))
        return std::nullopt;
    auto message = decode(bytes);
    if (!message)
        return std::nullopt;
    return *message;
}

}  // namespace

bool OpenViewerSession(ViewerService& viewer, ViewerSession& session, const std::string& target) {
    auto log = common::Logger::GetCoreLogger();
    // Set before the handshake, so every failure path below has to clear it again.
    session.running = true;
    viewer.PostConnectPhase(session.dialId, kPhaseSecuring, "");

    auto channel = std::make_unique<SecureChannel>();
    if (!channel->Handshake(session.socket, true, "CLIENT")) {
        log->error("[CLIENT] Encrypted handshake failed with host {}", target);
        viewer.Activity().Append("[!] Encrypted handshake failed with " + target);
        // Through the relay the other end joins on its own; a handshake that never heard
        // from it means it never did.
        const bool nobodyJoined =
            session.outcome == ConnectionHistory::Outcome::Relay && !channel->PeerAnswered();
        ReportFailure(viewer, session,
                      nobodyJoined
                          ? "The other machine never joined through the relay server. It may be "
                            "offline, or unable to reach the relay server itself."
                          : "The secure handshake failed.");
        session.running = false;
        session.CloseSocket();
        return false;
    }
    // The channel moves into the session only after a successful handshake; on failure it is
    // destroyed when this function returns.
    session.Attach(std::move(channel));
    log->info("[CLIENT] Encrypted session established (AES-256-GCM) with {}", target);
    viewer.Activity().Append("[+] Encrypted session established (AES-256-GCM).");
    viewer.PostConnectPhase(session.dialId, kPhaseWaitingForAcceptance, "");

    const auto challenge = ReadOpeningMessage<AuthChallenge, kAuthChallengeSize>(
        session, [](std::span<const uint8_t> b) { return DecodeAuthChallenge(b); });
    if (!challenge) {
        log->error("[CLIENT] No authorisation challenge received from {}", target);
        Fail(viewer, session, "[!] The remote PC did not ask for authorisation.",
             "The other machine did not ask for authorisation.");
        return false;
    }
    LogCapabilities(*challenge);
    // Hosts older than kMinBuildIdentity get no identity message at all; for newer ones a failed
    // announcement ends the opening.
    if (challenge->hostBuild >= kMinBuildIdentity && !AnnounceIdentity(session)) {
        CloseQuietly(session);
        return false;
    }

    std::string secret;
    if (!AskSecret(viewer, session, *challenge, secret))
        return false;
    // A secret longer than the host accepts is refused here, as the host would refuse it.
    const auto answer = EncodeAuthResponse(secret);
    // When the secret cannot be encoded, nothing is sent and no verdict is read. The user then
    // sees the default refusal (reason 0).
    if (answer && !session.SendOpening(*answer)) {
        CloseQuietly(session);
        return false;
    }
    const auto verdict =
        answer ? ReadOpeningMessage<AuthVerdict, kAuthVerdictSize>(
                     session, [](std::span<const uint8_t> b) { return DecodeAuthVerdict(b); })
               : std::nullopt;
    if (!verdict || !verdict->accepted) {
        // With no verdict, both the reason and the wait are 0.
        const uint8_t reason = verdict ? static_cast<uint8_t>(verdict->reason) : 0;
        log->warn("[CLIENT] Authorisation refused by {} (reason {}).", target, reason);
        const Refusal refusal = RefusalFor(reason, verdict ? verdict->waitTensOfSeconds : 0);
        Fail(viewer, session, refusal.activity, refusal.detail);
        return false;
    }

    // Cancelled while the host was deciding: no tab opens for it.
    if (viewer.Dials().Cancelled(session.dialId)) {
        log->info("[CLIENT] Dial to {} was cancelled; closing the admitted session.", target);
        CloseQuietly(session);
        return false;
    }
    // These capability flags are recorded only after admission and after the cancel check.
    session.hostHasCallMedia = challenge->hostBuild >= kMinBuildCallMedia;
    session.hostShareCapable = challenge->hostBuild >= kMinBuildShare;
    if (verdict->viewOnly) {
        session.viewOnly = true;
        viewer.Activity().Append(
            "[+] Connection accepted (VIEW ONLY) - you can watch this screen, but not control "
            "it.");
        log->info(
            "[CLIENT] Session is view-only: the host drops input, clipboard, actions and "
            "elevation.");
    }
    // The meeting flag is read atomically. A host too old for meetings, or a failed declaration,
    // ends the session after the host has already admitted it.
    if (session.meeting.load() && !DeclareMeeting(viewer, session, challenge->hostBuild)) {
        CloseQuietly(session);
        return false;
    }
    return true;
}

}  // namespace velmor
