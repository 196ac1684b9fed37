#include "foundation/local_addresses.h"
#include "net/signalling_client.h"
#include "platform/main_queue.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

std::function<void(bool online)> g_vpsStatusCallback;

namespace {

std::mutex g_rendezvousClientMutex;
SignallingClient* g_rendezvousClient = nullptr;

void PostRelayOnline(bool online) {
    if (!g_vpsStatusCallback) {
        return;
    }
    platform::PostToMainQueue([online] {
        if (g_vpsStatusCallback) {
            g_vpsStatusCallback(online);
        }
    });
}

void ReportDialFailure(const std::string& message) {
    PostStatusLine("Cloud: " + message, /*error=*/true, /*success=*/false);
    const std::wstring target = PendingConnectTargetW();
    if (!target.empty()) {
        ConnectionHistory::Instance().Record(target, ConnectionHistory::Outcome::Failed);
    }
    NotifySessionsChanged();
    PostConnectPhase(kPhaseFailed,
                     message.empty() ? "The relay could not reach that machine." : message);
}

void ReportNoSignalling() {
    PostStatusLine("Cannot reach Cloud Rendezvous server. Check internet.", /*error=*/true,
                   /*success=*/false);
    PostConnectPhase(kPhaseFailed, "Could not reach the relay server.");
}

}  // namespace

SignallingHooks::SignallingHooks()
    : lanIp([] { return g_my_lan_ip; }),
      relayOnline(PostRelayOnline),
      dialFailed(ReportDialFailure),
      requestUnavailable(ReportNoSignalling) {}

void InstallRendezvousClient(SignallingClient* client) {
    std::lock_guard lock(g_rendezvousClientMutex);
    g_rendezvousClient = client;
}

void RequestRendezvousConnect(const std::string& targetId) {
    // Held across the request, so the client cannot be removed and stopped under it.
    std::lock_guard lock(g_rendezvousClientMutex);
    if (g_rendezvousClient) {
        g_rendezvousClient->RequestConnect(targetId);
    } else {
        ReportRendezvousUnavailable(targetId, "(none configured)", SignallingHooks());
    }
}

}  // namespace velmor
