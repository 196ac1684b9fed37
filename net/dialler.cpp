/*
 * Runs one dial. DialTarget records the pending target and classifies the text. It then either
 * connects straight to an address, or looks for a device ID on the local network and passes it to
 * rendezvous if it is not found. Every step reports through DialHooks, and Call skips any hook
 * left empty. A connected socket goes to startSession, or is closed when there is none.
 * ViewerDialHooks binds the hooks to a ViewerService held by reference, so the service must
 * outlive every copy of them.
 */
#include "net/dialler.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "base/logger.h"
#include "foundation/connection_history.h"
#include "foundation/utf8_text.h"
#include "net/dial_target.h"
#include "net/signalling_client.h"
#include "net/tcp_connect.h"
#include "viewer/viewer_service.h"

namespace velmor {
namespace {

template <typename Hook, typename... Args>
void Call(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

// Ownership of the socket passes to startSession; without it the socket is closed here so it is
// not left open.
void HandOver(const DialHooks& hooks, int socket, const std::string& peer,
              ConnectionHistory::Outcome outcome) {
    if (hooks.startSession) {
        hooks.startSession(socket, peer, outcome);
    } else {
        close(socket);
    }
}

void DialAddress(const std::string& target, const DialHooks& hooks, const DialSettings& settings) {
    // The mapped host is what the journal shows and what becomes the peer name.
    const std::string host = target == "localhost" ? "127.0.0.1" : target;
    Call(hooks.activity, "[*] Connecting directly to IP " + host + "...");
    Call(hooks.connectPhase, kPhaseOpening, std::string());

    // settings.streamPort applies when the text carries no ":port".
    const auto address = ParseDialAddress(host, settings.streamPort);
    if (!address) {
        const bool ipv6 = LooksLikeIpv6(host);
        Call(hooks.activity,
             (ipv6 ? "[-] IPv6 is not supported: " : "[-] That is not an IPv4 address: ") + host);
        // Refused by what it is, before any connection was tried: nothing for History.
        if (!ipv6) {
            // Only a non-IPv6 text that failed to parse is recorded as a failed attempt; the IPv6
            // refusal is not.
            Call(hooks.recordAttempt, target, ConnectionHistory::Outcome::Failed);
        }
        Call(hooks.connectPhase, kPhaseFailed, DialTargetProblem(host));
        Call(hooks.statusLine,
             std::string(ipv6 ? "Direct IP connection failed (IPv6 is not supported)"
                              : "Direct IP connection failed (Invalid address)"));
        return;
    }
    const auto socket = ConnectTcp(*address, settings.connectTimeout);
    if (socket) {
        HandOver(hooks, *socket, host, ConnectionHistory::Outcome::Lan);
        return;
    }
    Call(hooks.recordAttempt, target, ConnectionHistory::Outcome::Failed);
    // That error code is read as no socket being opened: the card says so, with no journal or
    // status line.
    if (socket.error().code == common::ErrorCode::kAllocationFailed) {
        Call(hooks.connectPhase, kPhaseFailed, std::string("Could not open a socket."));
        return;
    }
    Call(hooks.activity, "[-] Could not connect to IP " + host);
    Call(hooks.connectPhase, kPhaseFailed, std::string("That address did not answer."));
    Call(hooks.statusLine, std::string("Direct IP connection failed (Host unreachable)"));
}

// True when the device answered on this network and the connection was handed over;
// otherwise the card says how the search goes on. Until the rendezvous server finds the
// device, "Finding the machine" is not done.
bool DialOnLocalNetwork(const std::string& digits, const DialHooks& hooks,
                        const DialSettings& settings) {
    // Blocks for as long as FindOnLocalNetwork waits for an answer.
    const auto found = FindOnLocalNetwork(digits, settings);
    if (!found) {
        Call(hooks.connectPhase, kPhaseFinding,
             std::string("Not on this network - asking the rendezvous server."));
        return false;
    }
    Call(hooks.activity, "[+] Found device on local LAN (" + *found + "). Connecting...");
    Call(hooks.connectPhase, kPhaseOpening, std::string("Found on this network."));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The stream port is used whatever port the discovery answer came from.
    address.sin_port = htons(settings.streamPort);
    inet_pton(AF_INET, found->c_str(), &address.sin_addr);
    const auto socket = ConnectTcp(address, settings.connectTimeout);
    if (socket) {
        HandOver(hooks, *socket, *found, ConnectionHistory::Outcome::Lan);
        return true;
    }
    // Returning false makes DialDeviceId go on to the rendezvous server.
    common::Logger::GetCoreLogger()->warn(
        "[CONNECT] {} answered the LAN probe but the direct connection to port {} failed: {} "
        "(errno {}). Falling back to the relay.",
        *found, settings.streamPort, socket.error().message, socket.error().osError);
    Call(hooks.activity,
         "[!] Found it on this network, but the direct connection was refused - falling back to "
         "the relay.");
    Call(hooks.connectPhase, kPhaseOpening,
         std::string("It answered on this network but refused the connection - trying the "
                     "rendezvous server."));
    return false;
}

void DialDeviceId(const std::string& digits, const DialHooks& hooks, const DialSettings& settings) {
    Call(hooks.activity, "[*] Searching local network for ID " + digits + "...");
    Call(hooks.connectPhase, kPhaseFinding, std::string());
    Call(hooks.statusLine, std::string("Searching LAN for device..."));
    if (DialOnLocalNetwork(digits, hooks, settings)) {
        return;
    }
    Call(hooks.activity, "[*] Host not on local LAN - requesting Cloud Rendezvous connection...");
    Call(hooks.statusLine, std::string("Connecting via Cloud Rendezvous..."));
    // Returns at once; the outcome arrives later through the viewer's dials.
    Call(hooks.requestRendezvous, digits);
}

}  // namespace

DialHooks ViewerDialHooks(ViewerService& viewer, const DialContext& dial) {
    DialHooks hooks;
    hooks.setPendingTarget = [&viewer](const std::string& target) {
        viewer.Sessions().SetPendingConnectTarget(target);
    };
    // The history purpose is worked out once, when the hooks are built.
    hooks.recordAttempt = [&viewer, purpose = HistoryPurposeOf(dial)](
                              const std::string& target, ConnectionHistory::Outcome outcome) {
        viewer.History().Record(WidenBytes(target), outcome, purpose);
    };
    // The dial id is copied, so phases reach this dial even after another one begins.
    hooks.connectPhase = [&viewer, id = dial.id](int phase, const std::string& detail) {
        viewer.PostConnectPhase(id, phase, detail);
    };
    hooks.statusLine = [&viewer](const std::string& text) {
        // Every status line from the dialler is shown as an error.
        viewer.PostStatusLine(text, /*error=*/true, /*success=*/false);
    };
    hooks.startSession = [&viewer, dial](int socket, const std::string& peer,
                                         ConnectionHistory::Outcome outcome) {
        viewer.StartSession(dial, socket, peer, outcome);
    };
    hooks.activity = [&viewer](const std::string& line) { viewer.Activity().Append(line); };
    // The introduction arrives on another thread, which picks the dial up again there.
    hooks.requestRendezvous = [&viewer, dial](const std::string& digits) {
        // The dial is registered as waiting before the request goes out, so an introduction
        // arriving on the other thread finds it already there.
        viewer.Dials().AwaitRendezvous(digits, dial);
        RequestRendezvousConnect(digits, viewer, dial.id);
    };
    return hooks;
}

void DialFromViewer(ViewerService& viewer, const std::string& target, DialContext dial,
                    const DialSettings& settings) {
    dial.target = target;
    DialSettings fromHere = settings;
    // The viewer's primary address replaces the default, so the local search broadcasts to this
    // machine's network as the viewer sees it.
    fromHere.ownAddress = viewer.Addresses().Primary();
    DialTarget(target, ViewerDialHooks(viewer, dial), fromHere);
}

void DialTarget(const std::string& target, const DialHooks& hooks, const DialSettings& settings) {
    Call(hooks.setPendingTarget, target);
    const DialTargetKind kind = ClassifyDialTarget(target);
    switch (kind.kind) {
        case DialTargetKind::Kind::kAddress:
            DialAddress(target, hooks, settings);
            break;
        case DialTargetKind::Kind::kDeviceId:
            DialDeviceId(kind.digits, hooks, settings);
            break;
        case DialTargetKind::Kind::kRejected:
            // For rejected text, DialTargetProblem gives "That is not a 9-digit ID or an address."
            // to both the journal and the card.
            Call(hooks.activity, "[!] " + DialTargetProblem(target));
            Call(hooks.connectPhase, kPhaseFailed, DialTargetProblem(target));
            break;
    }
}

}  // namespace velmor
