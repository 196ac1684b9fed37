#pragma once

#include <filesystem>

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

// Hands every activity line to `window` on the interface thread; lines arriving after
// the window is gone are dropped.
void ConnectActivityLog(MainWindow& window);

}  // namespace velmor::app
