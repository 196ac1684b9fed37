#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/viewer_compositor.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_session.h"

namespace velmor {

// Connect phases shown on the dashboard's connect card.
enum ConnectPhase : int {
    kPhaseFinding = 1,
    kPhaseOpening = 2,
    kPhaseSecuring = 3,
    kPhaseWaitingForAcceptance = 4,
    kPhaseConnected = 5,
    kPhaseFailed = 6,
};

// Where one session's picture, cursor packets and clipboard go: the session's canvas.
struct ViewerSessionOutputs {
    ViewerCompositor::PresentSink present;
    ViewerMessageSinks sinks;
};

// What the viewer side tells the interface, and the one thing it asks of it. The viewer
// service posts every On... call to the main queue, so each runs on the interface
// thread and never holds up a dial or a receive loop; a call still queued when the
// service goes is dropped. Each does nothing unless overridden.
class ViewerObserver {
  public:
    // The connect card's progress; `detail` is valid UTF-8 or empty.
    virtual void OnConnectPhase(int /*phase*/, const std::string& /*detail*/) {}
    // The dashboard's status line: the text, and whether it reports a failure or a success.
    virtual void OnStatusLine(const std::string& /*text*/, bool /*error*/, bool /*success*/) {}
    // The list of sessions (or what the dashboard shows of them) changed.
    virtual void OnSessionsChanged() {}
    // An accepted session joined the registry (its canvas is made then) / left it.
    virtual void OnSessionJoined(const std::shared_ptr<ViewerSession>& /*session*/) {}
    virtual void OnSessionLeft(uint64_t /*sessionId*/) {}
    // The host of an accepted session told its device ID (ViewerSession::hostDeviceId).
    virtual void OnSessionHostIdentified(const std::shared_ptr<ViewerSession>& /*session*/) {}

    // Gives a new session its outputs, on the thread that starts it, before its receive
    // loop runs. Empty outputs: the picture is decoded but shown nowhere.
    virtual ViewerSessionOutputs OutputsFor(const ViewerSession& /*session*/) { return {}; }

  protected:
    ~ViewerObserver() = default;
};

}  // namespace velmor
