#include "foundation/local_addresses.h"
#include "foundation/text.h"
#include "net/dial_failure_text.h"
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
    const std::wstring target = PendingConnectTargetW();
    const std::string text = RendezvousRefusalText(WideToUtf8(target), message);
    PostStatusLine(text, /*error=*/true, /*success=*/false);
    if (!target.empty()) {
        ConnectionHistory::Instance().Record(target, ConnectionHistory::Outcome::Failed);
    }
    NotifySessionsChanged();
    PostConnectPhase(kPhaseFailed, text);
}

void ReportNoSignalling(const std::string& targetId, const std::string& serverAddress) {
    const std::string text = NoRendezvousText(targetId, serverAddress);
    PostStatusLine(text, /*error=*/true, /*success=*/false);
    PostConnectPhase(kPhaseFailed, text);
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
        ReportRendezvousUnavailable(targetId, "", SignallingHooks());
    }
}

}  // namespace velmor
