#pragma once

#include <QString>
#include <functional>

namespace velmor::app {

// The status the process exits with when its X display went away.
inline constexpr int kExitDisplayLost = 3;

// Qt's X connection ends the process (status 1, static destructors under running
// threads) as soon as it finds the X server gone, saying so only on standard error.
// Once this is called, `onLoss` runs first, on the interface thread, with Qt's words:
// it must end the process itself, so Qt's own exit never comes. Call once, after the
// QApplication exists.
void OnDisplayLoss(std::function<void(const QString& why)> onLoss);

}  // namespace velmor::app
