#pragma once

namespace velmor::app {

// Makes SIGTERM, SIGINT and SIGHUP end the event loop as quitting the application does,
// so the orderly shutdown after it runs: viewers get the ending notice, and a host in
// privacy mode gives the monitors their gamma ramps back. Call once, after the
// QApplication exists.
void QuitOnTerminationSignals();

}  // namespace velmor::app
