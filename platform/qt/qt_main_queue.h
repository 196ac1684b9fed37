#pragma once

namespace velmor::platform {

// Routes PostToMainQueue to the Qt event loop of the running QApplication. Call once
// on the interface thread after the QApplication exists, before engine threads start.
void InstallQtMainQueue();

}  // namespace velmor::platform
