#pragma once

#include <memory>

#include "host/host_service.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "net/rendezvous_services.h"
#include "platform/qt/qt_clipboard.h"

namespace velmor::app {

// The host's two long-lived network services: the stream listener on TCP 9876, which
// serves each accepted viewer with the host session service, and the discovery
// responder on UDP 9875. Each keeps running without the other when its port cannot be
// had.
struct HostListeners {
    HostStreamListener listener;
    DiscoveryResponder responder;
    // The stream listener got its port.
    bool listening = false;
};

// What the application lends the host service from this desktop session: the login
// item's state, the text on `clipboard` and the questions to the local user.
HostDesktop ApplicationHostDesktop(std::shared_ptr<platform::QtClipboard> clipboard,
                                   std::shared_ptr<prompts::LocalPrompts> prompts);

// Starts both; the responder answers for `deviceId`. `host` serves the accepted viewers
// and outlives the listeners.
std::unique_ptr<HostListeners> StartHostListeners(HostService& host, const std::string& deviceId);

// Registers this machine as `deviceId` with `server`, as the user's settings file names
// it. Relayed viewers are served by `host`, which outlives the services;
// introductions this machine asked for go to `viewer`, the relay indicator to `relay`.
// This machine's own addresses are the host service's.
std::unique_ptr<RendezvousServices> StartRendezvous(HostService& host, ViewerService& viewer,
                                                    RelayStatusObserver& relay,
                                                    const std::string& deviceId,
                                                    const RendezvousServer& server);

// At quitting: stops both listeners, then the capture pipeline of any viewer still
// being served.
void StopHostServices(std::unique_ptr<HostListeners> listeners, HostService& host);

}  // namespace velmor::app
