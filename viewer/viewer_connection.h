#pragma once

#include <memory>
#include <string>

#include "viewer/viewer_compositor.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_session.h"

namespace velmor {

class ViewerService;

// The body of the one thread that owns a viewer session, from the dialler's connected
// socket to teardown: the handshake as initiator, the opening exchange, acceptance,
// the receive loop and the teardown. Reports to the interface only through `viewer`
// (connect phases, status line, the registry's notices, its activity journal). The composed picture
// goes to `present` (from the receive thread, under the compositor's lock); cursor packets and
// finished clipboard payloads to their sinks in `sinks`.
void RunViewerReceiveLoop(ViewerService& viewer, std::shared_ptr<ViewerSession> session,
                          std::string target, ViewerCompositor::PresentSink present,
                          ViewerMessageSinks sinks);

}  // namespace velmor
