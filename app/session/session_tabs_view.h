#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace velmor::app {

class RemoteDesktopCanvasView;

// What the viewer tabs need of the window's root view: the canvases it keeps and lays
// out, one per session, and the tab it shows (0 the dashboard). Main thread only.
class SessionTabsView {
  public:
    virtual ~SessionTabsView() = default;

    // The widget canvases are children of.
    virtual QWidget* CanvasParent() = 0;
    virtual void InsertCanvas(uint64_t sessionId, RemoteDesktopCanvasView* canvas) = 0;
    // Null when the session has no canvas.
    virtual RemoteDesktopCanvasView* CanvasFor(uint64_t sessionId) const = 0;
    // Forgets the canvas; the caller deletes it.
    virtual void RemoveCanvas(uint64_t sessionId) = 0;
    // The tab of a session that ended without the user's asking stays, titled `title`,
    // until the user closes it; its canvas stays with it.
    virtual void KeepEndedTab(uint64_t sessionId, const std::string& title) = 0;
    // Drops the kept tab; false when `sessionId` has none.
    virtual bool ForgetEndedTab(uint64_t sessionId) = 0;

    virtual uint64_t ActiveTabId() const = 0;
    virtual void SetActiveTabId(uint64_t sessionId) = 0;
    virtual bool ActiveTabIsMeeting() const = 0;
    // Shows, hides and frames the subviews for the shown tab, then redraws.
    virtual void Relayout() = 0;
    // The dashboard itself takes the keyboard (no text field keeps it).
    virtual void FocusDashboard() = 0;
    // The dial field takes the keyboard.
    virtual void FocusDialField() = 0;
    // Brings the window to the front.
    virtual void RaiseWindow() = 0;
};

}  // namespace velmor::app
