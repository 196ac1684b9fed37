#pragma once

namespace velmor::app {

// Makes Qt dialogs the host's prompt windows. Call once on the interface thread after
// the QApplication exists and the main queue is routed to it, before engine threads
// start.
void InstallQtPromptWindows();

}  // namespace velmor::app
