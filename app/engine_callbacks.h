#pragma once

#include <functional>

namespace velmor::app {

class MainWindow;

// Installs the engine's five ways into the interface: activity lines, the status line,
// the relay indicator, the list of sessions and the connect progress. Each holds the
// window weakly and does nothing once it is gone; each runs on the interface thread, as
// the engine posts them there. Install before any engine thread starts. `onConnectPhase`
// also hears every connect phase, after the card shows it.
void InstallEngineCallbacks(MainWindow& window, std::function<void(int phase)> onConnectPhase);

}  // namespace velmor::app
