/*
 * Builds what the host service borrows from the desktop session and starts the long-lived network
 * services around one HostService. StartHostListeners and StartRendezvous both hand their hooks
 * lambdas that capture `host` (and `viewer`) by reference, so those objects must outlive what is
 * returned. StopHostServices takes ownership of the listeners so it can destroy them before the
 * engine shuts down.
 */
#include "app/host_services.h"

#include <QString>

#include "records/login_item.h"

namespace velmor::app {

HostDesktop ApplicationHostDesktop(std::shared_ptr<platform::QtClipboard> clipboard,
                                   std::shared_ptr<prompts::LocalPrompts> prompts) {
    HostDesktop desktop;
    desktop.localPrompts = std::move(prompts);
    // Decided each time it is asked: anything but a standalone execution mode counts as starting
    // with the session.
    desktop.startsWithSession = [] {
        return installer::DetectExecutionMode() != installer::ExecutionMode::kStandalone;
    };
    // What a viewer asks to have typed or pasted is the text it just sent to this
    // clipboard. The application's own local text (a copied access code) is never typed
    // or pasted out.
    desktop.actionClipboard.text = [clipboard]() -> std::optional<std::u16string> {
        const platform::ClipboardContent content = clipboard->Read(0);
        if (content.localOnly || !content.text) {
            return std::nullopt;
        }
        // The clipboard text is read as UTF-8 and handed on as UTF-16.
        return QString::fromStdString(*content.text).toStdU16String();
    };
    desktop.actionClipboard.toSelection = [clipboard] { return clipboard->CopyTextToSelection(); };
    return desktop;
}

std::unique_ptr<HostListeners> StartHostListeners(HostService& host, const std::string& deviceId) {
    auto listeners = std::unique_ptr<HostListeners>(new HostListeners{
        HostStreamListener(HostViewerConnectionRunner(host), host.lockout, host.activity),
        DiscoveryResponder(deviceId, host.activity)});
    // Only the stream listener's outcome is kept; the responder is started whatever happens to the
    // listener.
    listeners->listening = listeners->listener.Start();
    listeners->responder.Start();
    return listeners;
}

std::unique_ptr<RendezvousServices> StartRendezvous(HostService& host, ViewerService& viewer,
                                                    RelayStatusObserver& relay,
                                                    const std::string& deviceId,
                                                    const RendezvousServer& server) {
    PeerConnectionHooks peerHooks(HostViewerConnectionRunner(host));
    // Addresses are looked up when a hook runs, not when the hooks are built, so later address
    // changes are seen.
    peerHooks.ownAddresses = [&host] { return host.addresses.Current().all; };
    AddViewerHooks(peerHooks, viewer);
    peerHooks.activity = [&host](const std::string& line) { host.activity.Append(line); };
    SignallingHooks signalling = ApplicationSignallingHooks(viewer, relay);
    signalling.lanIp = [&host] { return host.addresses.Current().Primary(); };
    return std::make_unique<RendezvousServices>(deviceId, server, std::move(peerHooks),
                                                std::move(signalling), viewer);
}

void StopHostServices(std::unique_ptr<HostListeners> listeners, HostService& host) {
    // Destroying the listeners first stops new viewers from being accepted while the engine shuts
    // down the ones being served.
    listeners.reset();
    host.engine.Shutdown();
}

}  // namespace velmor::app
