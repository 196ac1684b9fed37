#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QPointer>

#include "app/session/canvas_input.h"
#include "viewer/viewer_observer.h"

namespace velmor {
class ViewerSession;
}

namespace velmor::app {

class CanvasFrameSlot;
class RemoteDesktopCanvasView;
class SessionTabsView;

// Links viewer sessions to canvases; the application's viewer observer hands it the
// service's reports. Every dial gets its outputs (a frame slot for its pictures, a route
// for its cursor packets, for why the host's picture cannot come and for the size of the
// host's screen) on the dial thread,
// whether or not the dial succeeds; only a
// session accepted into the registry gets a widget, made on the main thread, which then
// drains the slot. The engine never holds the widget.
class SessionCanvases {
  public:
    using ShowTab = std::function<void(uint64_t sessionId)>;

    SessionCanvases(SessionTabsView& view, LocalKeyboard keyboard, ShowTab showTab);
    ~SessionCanvases();
    SessionCanvases(const SessionCanvases&) = delete;
    SessionCanvases& operator=(const SessionCanvases&) = delete;

    // Any thread: the outputs of a new session.
    ViewerSessionOutputs OutputsFor(const ViewerSession& session);

    // Main thread: makes the session's canvas, links it and shows its tab; nothing when
    // its outputs are gone (the session already ended).
    RemoteDesktopCanvasView* Attach(const std::shared_ptr<ViewerSession>& session);
    // Main thread: unlinks the session's canvas (it sends nothing more). A session the
    // user did not end keeps its tab and canvas, which then tell why it ended; otherwise
    // the canvas goes and the window returns to the dashboard when its tab was shown.
    void Detach(uint64_t sessionId);
    // Main thread: closes the tab an ended session kept; nothing for any other id.
    void CloseEndedTab(uint64_t sessionId);

  private:
    std::shared_ptr<CanvasFrameSlot> FramesOf(uint64_t sessionId);
    void RemoveCanvas(uint64_t sessionId);

    SessionTabsView& view_;
    LocalKeyboard keyboard_;
    ShowTab showTab_;
    // Held weakly: a dial's slot lives as long as its present sink does.
    std::mutex framesMutex_;
    std::map<uint64_t, std::weak_ptr<CanvasFrameSlot>> frames_;
    // Cleared when this object goes, so late engine posts find nothing.
    std::shared_ptr<SessionCanvases*> self_;
};

}  // namespace velmor::app
