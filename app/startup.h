#pragma once

#include <filesystem>
#include <memory>

#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"

namespace velmor::app {

class MainWindow;

// The logger step of launching: creates the private log folder, starts the logger
// there and, when the working directory has a "logs" folder, links the real log
// file into it.
void StartLogging(const std::filesystem::path& logDir);

// The identity step of launching: loads or creates the device identity and stores the
// device ID and its display form in g_my_device_id_str and g_my_display_id_str. When
// the identity cannot be had, the placeholders stay.
void LoadDeviceIdentity();

// The host's two long-lived network services: the stream listener on TCP 9876 and the
// discovery responder on UDP 9875. Each keeps running without the other when its port
// cannot be had.
struct HostListeners {
    HostStreamListener listener;
    DiscoveryResponder responder;
};

// Starts both after the device identity is known, since the responder answers for it.
std::unique_ptr<HostListeners> StartHostListeners();

// Hands every activity line to `window` on the interface thread; lines arriving after
// the window is gone are dropped.
void ConnectActivityLog(MainWindow& window);

}  // namespace velmor::app
