/*
 * Connects the signalling client to the application. ApplicationSignallingHooks routes the
 * client's reports to the relay indicator and to the viewer's status line, connect card, history
 * and activity journal. RequestRendezvousConnect forwards a dial's request to the viewer's
 * introducer, or reports the request as unavailable. The hooks capture the viewer by reference, so
 * the viewer must outlive every copy of them.
 */
#include <memory>

#include "foundation/local_addresses.h"
#include "foundation/observer_posts.h"
#include "foundation/text.h"
#include "net/dial_failure_text.h"
#include "net/signalling_client.h"
#include "viewer/viewer_service.h"

namespace velmor {
namespace {

// The server's refusal names no dial: it is about the dial in progress, whose text the
// registry keeps.
void ReportDialFailure(ViewerService& viewer, const std::string& message) {
    // The target comes from the registry's pending connect; when it is empty, the refusal still
    // reaches the status line and connect card, but no history entry is written.
    const std::wstring target = viewer.Sessions().PendingConnectTargetW();
    const std::string text = RendezvousRefusalText(WideToUtf8(target), message);
    viewer.PostStatusLine(text, /*error=*/true, /*success=*/false);
    if (!target.empty()) {
        const DialContext dial = viewer.Dials().RendezvousDialFor(WideToUtf8(target));
        viewer.History().Record(target, ConnectionHistory::Outcome::Failed, HistoryPurposeOf(dial));
    }
    viewer.NotifySessionsChanged();
    // Passes 0 as the dial id, because the refusal names no dial.
    viewer.PostConnectPhase(0, kPhaseFailed, text);
}

void ReportNoSignalling(ViewerService& viewer, uint64_t dialId, const std::string& targetId,
                        const std::string& serverAddress) {
    const std::string text = NoRendezvousText(targetId, serverAddress);
    viewer.PostStatusLine(text, /*error=*/true, /*success=*/false);
    viewer.PostConnectPhase(dialId, kPhaseFailed, text);
}

}  // namespace

SignallingHooks::SignallingHooks()
    : lanIp([] { return LocalAddresses{}.Primary(); }),
      relayOnline([](bool) {}),
      dialFailed([](const std::string&) {}),
      requestUnavailable([](const std::string&, const std::string&) {}),
      activity([](const std::string&) {}) {}

SignallingHooks ApplicationSignallingHooks(ViewerService& viewer, RelayStatusObserver& relay) {
    SignallingHooks hooks;
    // Shared by the hooks' copies: once the last goes, a report still queued is dropped.
    auto posts = std::make_shared<ObserverPosts<RelayStatusObserver>>(relay);
    hooks.relayOnline = [posts](bool online) {
        posts->Post([online](RelayStatusObserver& observer) { observer.OnRelayOnline(online); });
    };
    hooks.dialFailed = [&viewer](const std::string& message) {
        ReportDialFailure(viewer, message);
    };
    hooks.requestUnavailable = [&viewer](const std::string& targetId,
                                         const std::string& serverAddress) {
        // The client's own hook has no dial to name, so it passes 0; the hook built in
        // RequestRendezvousConnect passes the real dial id.
        ReportNoSignalling(viewer, 0, targetId, serverAddress);
    };
    hooks.activity = [&viewer](const std::string& line) { viewer.Activity().Append(line); };
    return hooks;
}

void RequestRendezvousConnect(const std::string& targetId, ViewerService& viewer, uint64_t dialId) {
    // When the introducer takes the request, nothing more is done; otherwise new default hooks
    // carry the report, with requestUnavailable bound to this dial.
    if (viewer.RequestIntroduction(targetId))
        return;
    SignallingHooks hooks;
    hooks.requestUnavailable = [&viewer, dialId](const std::string& target,
                                                 const std::string& serverAddress) {
        ReportNoSignalling(viewer, dialId, target, serverAddress);
    };
    hooks.activity = [&viewer](const std::string& line) { viewer.Activity().Append(line); };
    // The server address is passed empty, the case in which the hooks report that no server is
    // set.
    ReportRendezvousUnavailable(targetId, "", hooks);
}

}  // namespace velmor
