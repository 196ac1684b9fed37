#include "app/host_services.h"

#include <QString>

#include "foundation/local_device_id.h"
#include "records/login_item.h"

namespace velmor::app {

HostDesktop ApplicationHostDesktop(std::shared_ptr<platform::Clipboard> clipboard,
                                   std::shared_ptr<prompts::LocalPrompts> prompts) {
    HostDesktop desktop;
    desktop.localPrompts = std::move(prompts);
    desktop.startsWithSession = [] {
        return installer::DetectExecutionMode() != installer::ExecutionMode::kStandalone;
    };
    // What a viewer asks to have typed is the text it just sent to this clipboard. The
    // application's own local text (a copied access code) is never typed out.
    desktop.clipboardText = [clipboard]() -> std::optional<std::u16string> {
        const platform::ClipboardContent content = clipboard->Read(0);
        if (content.localOnly || !content.text) {
            return std::nullopt;
        }
        return QString::fromStdString(*content.text).toStdU16String();
    };
    return desktop;
}

std::unique_ptr<HostListeners> StartHostListeners(HostService& host) {
    auto listeners = std::unique_ptr<HostListeners>(
        new HostListeners{HostStreamListener(HostViewerConnectionRunner(host), host.lockout),
                          DiscoveryResponder(g_my_device_id_str)});
    listeners->listener.Start();
    listeners->responder.Start();
    return listeners;
}

std::unique_ptr<RendezvousServices> StartRendezvous(HostService& host, ViewerService& viewer,
                                                    RelayStatusObserver& relay) {
    PeerConnectionHooks peerHooks(HostViewerConnectionRunner(host));
    AddViewerHooks(peerHooks, viewer);
    return std::make_unique<RendezvousServices>(
        g_my_device_id_str, LoadRendezvousServer(DefaultsFileLookup()), std::move(peerHooks),
        ApplicationSignallingHooks(viewer, relay), viewer);
}

void StopHostServices(std::unique_ptr<HostListeners> listeners, HostService& host) {
    listeners.reset();
    host.engine.Shutdown();
}

}  // namespace velmor::app
