#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "viewer/viewer_compositor.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_session.h"

namespace velmor {

// Where one session's picture, cursor packets and clipboard go: the session's canvas.
struct ViewerSessionOutputs {
    ViewerCompositor::PresentSink present;
    ViewerMessageSinks sinks;
};

// Gives each new session its outputs. Installed by the interface (and by tests); while
// none is installed a session runs with its picture decoded but shown nowhere.
using ViewerOutputsProvider = std::function<ViewerSessionOutputs(const ViewerSession& session)>;
void InstallViewerOutputsProvider(ViewerOutputsProvider provider);

// Takes over a connected TCP socket and starts a viewer session on it for the calling
// thread's dial (CurrentDial): the session's receive-loop thread owns the socket from
// here on. A socket for a cancelled dial is closed instead. Returns at once.
void StartDirectTcpViewerSession(int socket, const std::string& peer,
                                 ConnectionHistory::Outcome outcome);
// At quit: closes every accepted session and waits until every session's thread ended
// (one still in its opening exchange ends at that exchange's time-out).
void EndViewerSessions();

}  // namespace velmor
